// The status page's text, shipped in the binary; its counter cards come from
// the metric table, the two cards that join several values are written here.
#include "SrvUnit/monitor/status_page.h"

#include <string_view>
#include <vector>

#include "SrvUnit/monitor/json_text.h"
#include "SrvUnit/monitor/metric_table.h"

namespace {

constexpr char kPage[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>ZarniDCD status</title>
<style>
body { font-family: sans-serif; margin: 1em 2em; color: #222; }
h1 { font-size: 1.3em; margin-bottom: 0.2em; }
#banner { color: #555; margin-bottom: 1em; }
#error { color: #b00; }
.cards { display: flex; flex-wrap: wrap; gap: 0.6em; margin-bottom: 1em; }
.card { border: 1px solid #ccc; border-radius: 4px; padding: 0.4em 0.8em; min-width: 9em; }
.card .label { font-size: 0.8em; color: #666; }
.card .value { font-size: 1.2em; font-weight: bold; }
table { border-collapse: collapse; }
th, td { border-bottom: 1px solid #ddd; padding: 0.2em 0.7em; text-align: right; }
th { background: #f3f3f3; }
td.text { text-align: left; }
tr.changed td { background: #fff6c8; }
.up { color: #c00; }
.down { color: #080; }
</style>
</head>
<body>
<h1>ZarniDCD <span id="version"></span></h1>
<div id="banner">market day <b id="state">-</b> since <span id="since">-</span>,
 market clock <span id="clock">-</span> (lag <span id="lag">-</span>),
 refreshes <span id="refreshes">0</span> <span id="error"></span></div>
<p class="note">Lag: how many seconds the market clock is behind the local clock. It is
shown only while the driver's clock is the local trading clock (today's date, at the local
pace); a simulated or replayed market runs its own clock, and its lag shows as -.</p>
<div class="cards" id="cards"></div>
<table id="quotes">
<thead><tr><th>code</th><th>name</th><th>last</th><th>change</th><th>volume</th><th>time</th></tr></thead>
<tbody></tbody>
</table>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
let refreshes = 0;
const shown = new Map();

function clockText(date, time) {
  if (!date) return "-";
  const d = String(date), t = String(time).padStart(6, "0");
  return d.slice(0, 4) + "-" + d.slice(4, 6) + "-" + d.slice(6, 8) + " " +
         t.slice(0, 2) + ":" + t.slice(2, 4) + ":" + t.slice(4, 6);
}

function card(label, value) {
  const box = document.createElement("div");
  box.className = "card";
  const l = document.createElement("div");
  l.className = "label";
  l.textContent = label;
  const v = document.createElement("div");
  v.className = "value";
  v.textContent = value;
  box.append(l, v);
  return box;
}

// The cards of the unit's metric table: each the sum of its paths' values
// ("a[].b": b of every element of the array a).
const CARDS = /*CARDS*/[];

function valueAt(node, parts) {
  if (node === undefined || node === null) return 0;
  if (parts.length === 0) {
    if (typeof node === "object" && "count" in node) return node.count;  // a histogram
    return node;
  }
  const [head, ...rest] = parts;
  if (head.endsWith("[]")) {
    return (node[head.slice(0, -2)] || []).reduce((sum, e) => sum + valueAt(e, rest), 0);
  }
  return valueAt(node[head], rest);
}

function cardValue(s, c) {
  const values = c.paths.map((p) => valueAt(s, p.split(".")));
  const value = values.length === 1 ? values[0] : values.reduce((a, b) => a + b, 0);
  return String(value) + c.suffix;
}

function showStatus(s) {
  $("version").textContent = s.version;
  $("state").textContent = s.market_day.state;
  $("since").textContent = clockText(s.market_day.since_date, s.market_day.since_time);
  $("clock").textContent = clockText(s.store.market.date, s.store.market.time);
  const lag = s.store.market.clock_lag_seconds;
  $("lag").textContent = lag === null ? "-" : lag + " s";
  $("cards").replaceChildren(
    ...CARDS.map((c) => card(c.title, cardValue(s, c))),
    card("minute flushes", s.store.minute_flushes.count + " (last " + s.store.minute_flushes.last_ms + " ms)"),
    card("TL", s.tl.used ? s.tl.state + ", " + s.tl.items_received + " items" : "off"));
}

function cell(text, className) {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

function showQuotes(list) {
  const body = $("quotes").tBodies[0];
  const rows = [];
  for (const q of list.quotes) {
    const key = q.code + "|" + q.last + "|" + q.volume;
    const tr = document.createElement("tr");
    tr.dataset.code = q.code;
    if (shown.has(q.row) && shown.get(q.row) !== key) tr.className = "changed";
    shown.set(q.row, key);
    const sign = q.change > 0 ? "up" : (q.change < 0 ? "down" : "");
    tr.append(cell(q.code, "text"), cell(q.name, "text"), cell(q.last, "last"),
              cell((q.change > 0 ? "+" : "") + q.change, sign), cell(q.volume, "volume"),
              cell(q.time, "time"));
    rows.push(tr);
  }
  body.replaceChildren(...rows);
}

async function refresh() {
  try {
    const [status, quotes] = await Promise.all([
      fetch("/status", {cache: "no-store"}).then((r) => r.json()),
      fetch("/quotes", {cache: "no-store"}).then((r) => r.json())]);
    showStatus(status);
    showQuotes(quotes);
    $("error").textContent = "";
    $("refreshes").textContent = String(++refreshes);
  } catch (e) {
    $("error").textContent = "(no answer: " + e + ")";
  }
  setTimeout(refresh, 1000);
}
refresh();
</script>
</body>
</html>
)html";

}  // namespace

std::string StatusCardsJson(std::span<const MetricRow> rows) {
  std::vector<std::string_view> titles;
  for (const MetricRow& row : rows) {
    if (row.card == nullptr) continue;
    bool seen = false;
    for (const std::string_view title : titles) seen = seen || title == row.card;
    if (!seen) titles.push_back(row.card);
  }
  JsonText json;
  json.BeginArray();
  for (const std::string_view title : titles) {
    json.BeginObject().Add("title", title).BeginArray("paths");
    const char* suffix = "";
    for (const MetricRow& row : rows) {
      if (row.card == nullptr || row.card != title) continue;
      json.Add("", row.json);
      suffix = row.cardSuffix;
    }
    json.EndArray().Add("suffix", suffix).EndObject();
  }
  json.EndArray();
  // Inside a script element: no "</script>" can come from a text.
  std::string text;
  for (const char c : json.Text()) {
    if (c == '<') {
      text += "\\u003c";
    } else {
      text += c;
    }
  }
  return text;
}

const std::string& StatusPageHtml() {
  static const std::string page = [] {
    std::string html(kPage);
    const std::string_view mark = "/*CARDS*/[]";
    html.replace(html.find(mark), mark.size(), StatusCardsJson(UnitMetricRows()));
    return html;
  }();
  return page;
}
