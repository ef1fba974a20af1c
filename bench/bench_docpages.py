"""Cache-hit company and dividend endpoints against BeautifulSoup reading the same pages.

The fixture pages (tests/portal: company_profile_ogdc.html as the company page,
company_reports_ogdc.html, dividend_ogdc.html) are served once from a loopback server
through the fetch layer's origin map; every timed call after that is a cache hit. Each
endpoint is timed against a plain script that takes the same cached page text, parses
it with BeautifulSoup ("html.parser"), selects as the endpoint documents and builds the
same frame with pandas; the two answers are checked equal first. A third column shows
the endpoint on its documented path (BeautifulSoup inside tickora, as it read these
pages before the C++ reading). Rounds are interleaved; the median ratio and its spread
over the rounds are printed (target: at least 5x).
"""

import re
from pathlib import Path
from urllib.parse import urljoin, urlsplit, urlunsplit

import pandas as pd
from bs4 import BeautifulSoup

import tickora.core.fetch as fetch
import tickora.endpoints.announcements as an
import tickora.endpoints.dividends as dv
import tickora.endpoints.firmratios as fr
import tickora.endpoints.reports as rp
from tickora.core.utils import beautify_dataframe
from tickora.endpoints import constants
from benchutil import compare, serve

PORTAL = Path(__file__).resolve().parents[1] / "tests" / "portal"
PAGES = {
    "/company/OGDC": (PORTAL / "company_profile_ogdc.html").read_bytes(),
    "/company/reports/OGDC": (PORTAL / "company_reports_ogdc.html").read_bytes(),
    "/quote/psx/OGDC/dividend/": (PORTAL / "dividend_ogdc.html").read_bytes(),
}
BASE = constants.PSX_BASE_URL


# ------------------------------------------------------------------ the BeautifulSoup scripts

def soup_of(url):
    return BeautifulSoup(fetch._get_page_text(url), "html.parser")


PLAIN_WEBSITE = re.compile(r"(https?://|www\.)[A-Za-z0-9.-]+(:[0-9]*)?([/?#][A-Za-z0-9._~:/?#\[\]@!$&'()*+,;=%-]*)?",
                           re.ASCII)


def web_url(href):
    href = href.strip()
    if PLAIN_WEBSITE.fullmatch(href) and "@" not in href.split("/")[2 if "://" in href else 0]:
        return href
    parts = urlsplit(href)
    if parts.scheme not in ("http", "https") or not parts.hostname or "@" in parts.netloc:
        return None
    return urlunsplit((parts.scheme, parts.netloc.lower(), parts.path or "/", parts.query, parts.fragment))


def portal_link(href):
    link = urljoin(BASE, href)
    parts = urlsplit(link)
    if parts.scheme not in ("http", "https") or parts.hostname != urlsplit(BASE).hostname or "@" in parts.netloc:
        return None
    return urlunsplit((parts.scheme, parts.netloc, parts.path or "/", parts.query, parts.fragment))


def text(el):
    return el.get_text(strip=True)


def peer_firmratios():
    soup = soup_of(f"{BASE}/company/OGDC")
    rows = []
    desc = soup.select_one("#profile .profile__item--decription p")
    if desc:
        rows.append(("Profile", "Business Description", text(desc)))
    for tr in soup.select("#profile .profile__item--people table.tbl tbody tr"):
        name, title = tr.select_one("td strong"), tr.select_one("td:nth-child(2)")
        if name and title:
            rows.append(("Governance", text(name), text(title)))
    address = soup.select_one("#profile .profile__items .profile__item p")
    if address:
        rows.append(("Profile", "Address", text(address)))
    website = None
    for selector in ("#profile .profile__items .profile__item a", "#profile a[href^='http']",
                     "#profile .profile__item a", "#profile a[href*='www']", "#profile a[href*='http']",
                     "#profile .profile__items a", "#profile a"):
        for a in soup.select(selector):
            website = web_url(a.get("href", ""))
            if website:
                break
        if website:
            break
    if not website:
        for item in soup.select("#profile .profile__item"):
            m = re.search(r"(https?://[^\s]+|www\.[^\s]+)", text(item))
            if m and web_url(m.group(1)):
                website = web_url(m.group(1))
                break
    if website:
        rows.append(("Profile", "Website", website))
    for item in soup.select("#equity .stats_item"):
        label, value = item.select_one(".stats_label"), item.select_one(".stats_value")
        if label and value:
            rows.append(("Equity Profile", text(label), text(value)))
    for category, selector in (
            ("Financials Annual", "#financials .tabs__panel[data-name='Annual'] table.tbl tbody tr"),
            ("Financials Quarterly", "#financials .tabs__panel[data-name='Quarterly'] table.tbl tbody tr"),
            ("Ratios", ".company__ratios table.tbl tbody tr")):
        for tr in soup.select(selector):
            cols = tr.select("td")
            if len(cols) >= 2:
                rows.append((category, text(cols[0]), " | ".join(text(c) for c in cols[1:])))
    df = pd.DataFrame(rows, columns=["CATEGORY", "METRIC", "VALUE"])
    df["SYMBOL"] = "OGDC"
    return beautify_dataframe(df.set_index(["SYMBOL", "CATEGORY", "METRIC"]))


def peer_announcements():
    soup = soup_of(f"{BASE}/company/OGDC")
    rows = []
    for i, table in enumerate(soup.select("div.tabs__panel table.tbl")[:3]):
        for tr in table.select("tbody tr"):
            cells = tr.find_all("td")
            if len(cells) < 3:
                continue
            date, title = text(cells[0]), text(cells[1])
            image = cells[2].find("a", attrs={"data-images": True})
            pdf = cells[2].find("a", href=True, target="_blank")
            if date and title:
                rows.append({"DATE": date, "TITLE": title,
                             "SECTION": ["Financial Results", "Board Meetings", "Others"][i],
                             "IMAGE_LINK": constants.get_announcement_image_url(image["data-images"]) if image else None,
                             "PDF_LINK": portal_link(pdf["href"]) if pdf else None})
    df = pd.DataFrame(rows)
    df["SYMBOL"] = "OGDC"
    return beautify_dataframe(df.set_index(["SYMBOL", "DATE"]))


def peer_reports():
    soup = soup_of(f"{BASE}/company/reports/OGDC")
    rows = []
    for tr in soup.select("table.tbl tbody tr"):
        cells = [tr.select_one(f"td:nth-child({k})") for k in (1, 2, 3)]
        texts = [text(c) if c else None for c in cells]
        a = tr.select_one("a")
        link = portal_link(a["href"]) if a and a.get("href") else None
        if all(texts):
            rows.append({"REPORT_TYPE": texts[0], "PERIOD_ENDED": texts[1], "POSTING_DATE": texts[2],
                         "PDF_LINK": link})
    df = pd.DataFrame(rows)
    df["SYMBOL"] = "OGDC"
    return beautify_dataframe(df.set_index(["SYMBOL", "REPORT_TYPE"]))


DIVIDEND_URL = f"{constants.DIVIDEND_BASE_URL}/quote/psx/OGDC/dividend/"


def peer_dividend_info():
    soup = soup_of(DIVIDEND_URL)
    cards = [t for t in (text(d) for d in soup.select(".grid div")) if t]
    summary = {}
    for label in ("Dividend Yield", "Annual Dividend", "Ex-Dividend Date", "Payout Frequency", "Payout Ratio",
                  "Dividend Growth"):
        for t in cards:
            if t.startswith(label):
                summary[label] = t.replace(label, "").strip()
                break
    df = pd.DataFrame([summary])
    df["SYMBOL"] = "OGDC"
    return beautify_dataframe(df, "OGDC")


def peer_dividend_history():
    soup = soup_of(DIVIDEND_URL)
    rows = []
    for tr in soup.select_one("table").select("tbody tr"):
        cells = [text(td) for td in tr.select("td")][:4]
        if cells:
            rows.append(cells + [None] * (4 - len(cells)))
    df = pd.DataFrame(rows, columns=["Ex-Dividend Date", "Cash Amount", "Record Date", "Pay Date"])
    df["SYMBOL"] = "OGDC"
    return beautify_dataframe(df, "OGDC")


# ------------------------------------------------------------------ timing

def documented(module, call):
    """The endpoint on its documented path: get_html rebound, so BeautifulSoup reads the page."""
    def run():
        own = module.get_html
        module.get_html = lambda url: own(url)
        try:
            return call()
        finally:
            module.get_html = own
    return run


def check_and_compare(name, ours, peer, slow):
    b = peer()
    pd.testing.assert_frame_equal(ours(), b, check_exact=True)
    pd.testing.assert_frame_equal(slow(), b, check_exact=True)
    compare(f"{name:30s}", ours, peer, rounds=15, number=20, peer="BeautifulSoup script", target=5,
            also={"documented path": slow})


def main():
    with serve(PAGES.get, [BASE, constants.DIVIDEND_BASE_URL]):
        check_and_compare("get_firmratios('OGDC')", lambda: fr.get_firmratios("OGDC"), peer_firmratios,
                          documented(fr, lambda: fr.get_firmratios("OGDC")))
        check_and_compare("get_announcements('OGDC')", lambda: an.get_announcements("OGDC"), peer_announcements,
                          documented(an, lambda: an.get_announcements("OGDC")))
        check_and_compare("get_reports('OGDC')", lambda: rp.get_reports("OGDC"), peer_reports,
                          documented(rp, lambda: rp.get_reports("OGDC")))
        check_and_compare("get_dividend_info('OGDC')", lambda: dv.get_dividend_info("OGDC"), peer_dividend_info,
                          documented(dv, lambda: dv.get_dividend_info("OGDC")))
        check_and_compare("get_dividend_history('OGDC')", lambda: dv.get_dividend_history("OGDC"),
                          peer_dividend_history, documented(dv, lambda: dv.get_dividend_history("OGDC")))


if __name__ == "__main__":
    main()
