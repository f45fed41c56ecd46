#!/usr/bin/env python3
"""A browser point-of-sale: a small till page served from another loopback
port posts a sale to the service with fetch, as shop software in a browser
does. From an origin the service lists (cors_origins) the sale prints; the
same page from an origin not listed is refused by the browser's own check
and the service stores nothing."""

import http.server
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import page_test  # noqa: E402
from page_test import TOKEN, fail, wait_for  # noqa: E402

SALE = ('<FiscalDocument DocType="Receipt"><Header><Operator Name="Кассир Петрова"/></Header>'
        '<Receipt TaxType="0"><Items><Item Name="Товар 1" Code="460" Quantity="1000" PriceToPay="4567"'
        ' Department="1"><Taxes><Tax TaxRateIndex="1"/></Taxes></Item></Items><Payments>'
        '<Payment TypeIndex="0" Value="4567" Name="Наличные"/></Payments></Receipt></FiscalDocument>')

# The till: the service's port, the token and the task id come in the query.
TILL = """<!doctype html><html><head><meta charset="utf-8"><title>till</title></head><body>
<pre id="result">pending</pre>
<script>
(async () => {
  const q = new URLSearchParams(location.search);
  const out = document.getElementById("result");
  try {
    const res = await fetch("http://127.0.0.1:" + q.get("port") + "/api/v1/tasks?wait=60", {
      method: "POST",
      headers: {"Authorization": "Bearer " + q.get("token"), "Content-Type": "application/json"},
      body: JSON.stringify({id: q.get("id"), register: "till-1", kind: "fiscal", document: %s}),
    });
    const body = await res.json();
    out.textContent = "status " + res.status + " " + body.state;
  } catch (e) {
    out.textContent = "refused " + e.name;
  }
})();
</script></body></html>""" % json.dumps(SALE)


def serve_till():
    """A web server of its own on a free loopback port, serving the till page."""
    class Handler(http.server.BaseHTTPRequestHandler):
        def do_GET(self):
            body = TILL.encode()
            self.send_response(200)
            self.send_header("Content-Type", "text/html; charset=utf-8")
            self.send_header("Content-Length", str(len(body)))
            self.end_headers()
            self.wfile.write(body)

        def log_message(self, *args):
            pass

    server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
    threading.Thread(target=server.serve_forever, daemon=True).start()
    return server


def run(args, rig, chromium, chromedriver):
    from selenium import webdriver
    from selenium.webdriver.chrome.service import Service
    from selenium.webdriver.common.by import By

    listed, other = serve_till(), serve_till()
    rig.extra = ['cors_origins = ["http://127.0.0.1:%d"]' % listed.server_address[1]]
    rig.start_sims()
    rig.start_server()

    options = webdriver.ChromeOptions()
    options.binary_location = chromium
    for flag in ("--headless=new", "--no-sandbox", "--disable-dev-shm-usage", "--disable-gpu",
                 "--user-data-dir=" + os.path.join(rig.dir, "chromium")):
        options.add_argument(flag)
    browser = webdriver.Chrome(service=Service(chromedriver), options=options)
    try:
        browser.set_page_load_timeout(30)

        def till(server, task_id):
            browser.get("http://127.0.0.1:%d/till.html?port=%d&token=%s&id=%s" % (
                server.server_address[1], rig.port, TOKEN, task_id))
            return wait_for("the till's answer", lambda: (lambda t: t if t != "pending" else None)(
                browser.find_element(By.ID, "result").text), 90)

        sold = "6a0c1f2e-0000-4000-8000-000000000001"
        text = till(listed, sold)
        if text != "status 201 done":
            fail("the till of a listed origin did not print its sale: " + text)
        if rig.api("GET", "/api/v1/tasks/" + sold)["state"] != "done":
            fail("the listed till's sale is not done in the store")
        if rig.tape("till-1").count("ИТОГ") < 1 or "45.67" not in rig.tape("till-1"):
            fail("the listed till's sale is not on the register's tape")

        refused = "6a0c1f2e-0000-4000-8000-000000000002"
        text = till(other, refused)
        if not text.startswith("refused"):
            fail("the till of an origin not listed was let through: " + text)
        tasks = rig.api("GET", "/api/v1/tasks")["tasks"]
        if [t["id"] for t in tasks] != [sold]:
            fail("the service stored a task from an origin not listed: %s" % [t["id"] for t in tasks])
    finally:
        browser.quit()
        listed.shutdown()
        other.shutdown()


if __name__ == "__main__":
    sys.exit(page_test.main(run, "pos"))
