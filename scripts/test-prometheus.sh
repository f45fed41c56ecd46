#!/usr/bin/env bash
# Checks what a shop's Prometheus and Grafana are given: the alert rules
# load and pass their unit tests, and the rules and the dashboard name only
# metrics the service exports (a renamed metric would leave an alert that
# never fires and a panel that stays empty).
set -euo pipefail
cd "$(dirname "$0")/.."
dir=packaging/prometheus

promtool check rules "$dir/xelo-alerts.yml"
(cd "$dir" && promtool test rules xelo-alerts.test.yml)

python3 - "$dir" server/srvMetrics.cpp server/srvRoutesMetrics.cpp <<'PY'
import json, re, sys
folder, sources = sys.argv[1], sys.argv[2:]
exported = set()
for path in sources:
    text = open(path, encoding="utf-8").read()
    for name, kind in re.findall(r'[Ff]amily\(\s*"(xelo_\w+)",\s*"(\w+)"', text):
        exported.add(name)
        if kind == "histogram":
            exported.update(name + s for s in ("_bucket", "_sum", "_count"))
if len(exported) < 5:
    sys.exit("no metric families found in %s: the check reads the wrong files" % sources)

def names(expr):
    return set(re.findall(r"\bxelo_\w+", expr))

faults = []
with open(folder + "/xelo-dashboard.json", encoding="utf-8") as f:
    dash = json.load(f)  # fails on a file that does not parse
exprs = [t["expr"] for p in dash["panels"] for t in p.get("targets", [])]
exprs += [v["definition"] for v in dash.get("templating", {}).get("list", []) if "definition" in v]
if not exprs:
    faults.append("the dashboard has no queries")
for e in exprs:
    for n in names(e) - exported:
        faults.append("dashboard: %s is not exported (in %s)" % (n, e))
ids = [p["id"] for p in dash["panels"]]
if len(ids) != len(set(ids)):
    faults.append("dashboard: panel ids repeat")

rules = open(folder + "/xelo-alerts.yml", encoding="utf-8").read()
for n in sorted(names(rules) - exported):
    faults.append("alerts: %s is not exported" % n)
if faults:
    sys.exit("\n".join(faults))
print("dashboard and alerts: %d queries, every metric exported" % len(exprs))
PY
