"""tickora sub-package."""
