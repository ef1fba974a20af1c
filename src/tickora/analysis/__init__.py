"""tickora sub-package: statistics over price frames."""
