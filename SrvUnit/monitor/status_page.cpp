// The status page's text, shipped in the binary; its counter cards come from
// the metric table, the two cards that join several values are written here.
// The page is the unit's own work: no script or style from anywhere else.
#include "SrvUnit/monitor/status_page.h"

#include <string_view>
#include <vector>

#include "SrvUnit/monitor/json_text.h"
#include "SrvUnit/monitor/metric_table.h"

namespace {

// Makes the HTML of the status page, once, and hands out the same string on each call. The
// constant holds the markup, the style and the script, with a mark where the script's card list
// belongs. StatusCardsJson groups the metric rows by card title and writes them as a JSON array,
// and StatusPageHtml puts that array in place of the mark. In the browser the script looks up each
// card's paths in the status reading and shows their sum, so a counter gets onto the page through
// its row in the metric table and needs no change here.
constexpr char kPage[] = R"html(<!DOCTYPE html>
<html lang="en">
<head>
<meta charset="utf-8">
<title>ZarniDCD status</title>
<style>
body { font-family: sans-serif; margin: 1em 2em; color: #222; }
h1 { font-size: 1.3em; margin-bottom: 0.2em; }
h2 { font-size: 1em; margin: 1em 0 0.3em; }
#banner, #process, #close { color: #555; margin-bottom: 0.4em; }
#error { color: #b00; }
.cards { display: flex; flex-wrap: wrap; gap: 0.6em; margin: 0.8em 0; }
.card { border: 1px solid #ccc; border-radius: 4px; padding: 0.4em 0.8em; min-width: 9em; }
.card .label { font-size: 0.8em; color: #666; }
.card .value { font-size: 1.2em; font-weight: bold; }
.charts { display: flex; flex-wrap: wrap; gap: 1em; }
.chart { border: 1px solid #ccc; border-radius: 4px; padding: 0.3em 0.6em; }
.chart .label { font-size: 0.8em; color: #666; }
svg text { font-size: 10px; fill: #666; }
polyline { fill: none; stroke-width: 1.5; }
.quotes-line { stroke: #1f5fbf; }
.datagrams-line { stroke: #d9822b; }
.queue-line { stroke: #2a9d4b; }
.key-quotes { color: #1f5fbf; }
.key-datagrams { color: #d9822b; }
.p50-line { stroke: #6a3fb5; }
.p99-line { stroke: #c0392b; }
.key-p50 { color: #6a3fb5; }
.key-p99 { color: #c0392b; }
#latency-hops { align-self: flex-start; }
#latency-hops th { cursor: default; }
table { border-collapse: collapse; }
th, td { border-bottom: 1px solid #ddd; padding: 0.2em 0.7em; text-align: right; }
th { background: #f3f3f3; cursor: pointer; user-select: none; white-space: nowrap; }
th.sorted-up::after { content: " \25b2"; }
th.sorted-down::after { content: " \25bc"; }
td.text, th.text { text-align: left; }
tr.changed td { background: #fff6c8; }
.up { color: #c00; }
.down { color: #080; }
#search { margin: 0.5em 0; padding: 0.2em 0.4em; width: 16em; }
.stopped { color: #b00; font-weight: bold; }
</style>
</head>
<body>
<h1>ZarniDCD <span id="version"></span></h1>
<div id="banner">market day <b id="state">-</b> since <span id="since">-</span>,
 market clock <span id="clock">-</span> (lag <span id="lag">-</span>),
 refreshes <span id="refreshes">0</span> <span id="error"></span></div>
<div id="process">PID <b id="pid">-</b>, up <b id="uptime">-</b> (since <span id="started">-</span>)</div>
<div id="close">last close: <span id="close-text">-</span></div>
<table id="drivers">
<thead><tr><th class="text">driver</th><th class="text">state</th><th class="text">market clock</th><th>lag</th><th>frames queued</th><th>dropped</th></tr></thead>
<tbody></tbody>
</table>
<p class="note">Lag: how many seconds the market clock is behind the local clock. It is
shown only while the driver's clock is the local trading clock (today's date, at the local
pace); a simulated or replayed market runs its own clock, and its lag shows as -.</p>
<div class="cards" id="cards"></div>
<div class="charts">
<div class="chart"><div class="label">per second (the unit keeps an hour):
 <span class="key-quotes">quotes</span> <span id="rate-quotes">-</span>,
 <span class="key-datagrams">datagrams</span> <span id="rate-datagrams">-</span></div>
<svg id="chart-rates" width="520" height="140" viewBox="0 0 520 140"></svg></div>
<div class="chart"><div class="label">frame queue fill, % of the ring: <span id="fill-now">-</span></div>
<svg id="chart-queue" width="360" height="140" viewBox="0 0 360 140"></svg></div>
</div>
<div id="latency" hidden>
<h2>Latency per hop</h2>
<div class="charts">
<table id="latency-hops">
<thead><tr><th class="text">hop, last minute</th><th>samples</th><th>p50 µs</th><th>p99 µs</th><th>max µs</th></tr></thead>
<tbody></tbody>
</table>
<div class="chart"><div class="label">total hop (arrival to hand-over), µs over the minute before each sample:
 <span class="key-p50">p50</span> <span id="latency-p50">-</span>,
 <span class="key-p99">p99</span> <span id="latency-p99">-</span></div>
<svg id="chart-latency" width="520" height="140" viewBox="0 0 520 140"></svg></div>
</div>
</div>
<h2>Quotes <span id="shown">0</span> of <span id="total">0</span></h2>
<input id="search" type="search" placeholder="search code or name" autocomplete="off">
<table id="quotes">
<thead><tr></tr></thead>
<tbody></tbody>
</table>
<script>
"use strict";
const $ = (id) => document.getElementById(id);
const SVG = "http://www.w3.org/2000/svg";
let refreshes = 0;

function clockText(date, time) {
  if (!date) return "-";
  const d = String(date), t = String(time).padStart(6, "0");
  return d.slice(0, 4) + "-" + d.slice(4, 6) + "-" + d.slice(6, 8) + " " +
         t.slice(0, 2) + ":" + t.slice(2, 4) + ":" + t.slice(4, 6);
}

function durationText(seconds) {
  const d = Math.floor(seconds / 86400), h = Math.floor(seconds % 86400 / 3600);
  const m = Math.floor(seconds % 3600 / 60), s = seconds % 60;
  return (d ? d + "d " : "") + (d || h ? h + "h " : "") + (d || h || m ? m + "m " : "") + s + "s";
}

function setText(element, text) {
  if (element.textContent !== text) element.textContent = text;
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

// The cards are made once; a refresh rewrites the values that changed.
const cardValues = new Map();
function showCard(title, value) {
  let v = cardValues.get(title);
  if (!v) {
    const box = document.createElement("div");
    box.className = "card";
    const l = document.createElement("div");
    l.className = "label";
    l.textContent = title;
    v = document.createElement("div");
    v.className = "value";
    box.append(l, v);
    $("cards").append(box);
    cardValues.set(title, v);
  }
  setText(v, value);
}

const CLOSE_RESULTS = {"1": "done", "-1": "no snapshot (no memory)", "-2": "no snapshot",
                       "-3": "files failed", "-4": "stopped"};

let driversShown = "";
function showDrivers(drivers) {
  const text = JSON.stringify(drivers);
  if (text === driversShown) return;
  driversShown = text;
  $("drivers").tBodies[0].replaceChildren(...drivers.map((d) => {
    const tr = document.createElement("tr");
    const state = d.running === null ? "-" : (d.running ? "running" : "stopped");
    tr.append(cell(d.index === 0 ? "main" : "secondary", "text"),
              cell(state, "text" + (d.running === false ? " stopped" : "")),
              cell(clockText(d.clock_date, d.clock_time), "text"),
              cell(d.clock_lag_seconds === null ? "-" : d.clock_lag_seconds + " s"),
              cell(String(d.frames_queued)), cell(String(d.frames_dropped)));
    return tr;
  }));
}

function showStatus(s) {
  setText($("version"), s.version);
  setText($("state"), s.market_day.state);
  setText($("since"), clockText(s.market_day.since_date, s.market_day.since_time));
  setText($("clock"), clockText(s.store.market.date, s.store.market.time));
  const lag = s.store.market.clock_lag_seconds;
  setText($("lag"), lag === null ? "-" : lag + " s");
  setText($("pid"), String(s.process.pid));
  setText($("uptime"), durationText(s.process.uptime_seconds));
  const started = new Date(s.process.start_seconds * 1000);
  setText($("started"), started.toLocaleString());
  const c = s.store.last_close;
  setText($("close-text"), !c.date ? "none since the start" :
      clockText(c.date, c.time) + ", " + (CLOSE_RESULTS[String(c.result)] || "result " + c.result) +
      " (" + c.result + ")" + (c.failed_files ? ", " + c.failed_files + " files failed" : "") +
      ", " + (c.duration_ms / 1000).toFixed(1) + " s");
  showDrivers(s.drivers);
  for (const c of CARDS) showCard(c.title, cardValue(s, c));
  showCard("minute flushes", s.store.minute_flushes.count + " (last " + s.store.minute_flushes.last_ms + " ms)");
  showCard("TL", s.tl.used ? s.tl.state + ", " + s.tl.items_received + " items" : "off");
  showLatency(s.latency);
}

// The latency panel: shown while the unit counts hop latencies. A hop's row
// is made the first time it comes; a refresh rewrites the cells that changed.
const latencyCells = new Map();
let latencyShown = false;
const microseconds = (us) => us < 10 ? us.toFixed(2) : (us < 1000 ? us.toFixed(1) : String(Math.round(us)));

function showLatency(latency) {
  const on = Boolean(latency && latency.enabled);
  const turnedOn = on && !latencyShown;
  latencyShown = on;
  if ($("latency").hidden === on) $("latency").hidden = !on;
  if (!on) return;
  const body = $("latency-hops").tBodies[0];
  for (const h of latency.hops || []) {
    let cells = latencyCells.get(h.hop);
    if (!cells) {
      const tr = document.createElement("tr");
      tr.dataset.hop = h.hop;
      cells = [cell(h.hop, "text"), cell("-"), cell("-"), cell("-"), cell("-")];
      tr.append(...cells);
      body.append(tr);
      latencyCells.set(h.hop, cells);
    }
    const m = h.last_minute, none = !m || m.count === 0;
    setText(cells[1], none ? "0" : String(m.count));
    setText(cells[2], none ? "-" : microseconds(m.p50_us));
    setText(cells[3], none ? "-" : microseconds(m.p99_us));
    setText(cells[4], none ? "-" : microseconds(m.max_us));
  }
  if (turnedOn) showLatencyHistory();
}

// The history: the samples the unit keeps, fetched once each (since=).
let history = [];
let historySince = 0;
let historyCapacity = 720;
let historyInterval = 5;
let queueCapacity = 0;

function takeHistory(h) {
  historyCapacity = h.capacity;
  historyInterval = h.interval_seconds;
  queueCapacity = h.queue_capacity_bytes;
  if (h.last < historySince) {  // another process: start again
    history = [];
    historySince = 0;
    return false;
  }
  if (h.samples.length === 0) return false;
  history.push(...h.samples);
  if (history.length > historyCapacity) history.splice(0, history.length - historyCapacity);
  historySince = h.last;
  return true;
}

function svgElement(name, attributes, text) {
  const e = document.createElementNS(SVG, name);
  for (const [k, v] of Object.entries(attributes)) e.setAttribute(k, v);
  if (text !== undefined) e.textContent = text;
  return e;
}

// One chart: a line per series over the span the history covers.
function drawChart(svg, series, unit) {
  const width = Number(svg.getAttribute("width")), height = Number(svg.getAttribute("height"));
  const left = 44, right = 6, top = 8, bottom = 18;
  // The span the samples cover, at least ten minutes, at most the history's.
  const end = history.length ? history[history.length - 1].t : 0;
  const held = history.length ? end - history[0].t + history[0].span : 0;
  const span = Math.min(Math.max(held, 600), historyCapacity * historyInterval);
  const start = end - span;
  // A series with `has` draws only the samples that carry it.
  const samplesOf = (s) => s.has ? history.filter(s.has) : history;
  let max = 0;
  for (const s of series) for (const p of samplesOf(s)) max = Math.max(max, s.value(p));
  max = max > 0 ? max * 1.1 : 1;
  const x = (t) => left + (width - left - right) * (t - start) / (end - start || 1);
  const y = (v) => top + (height - top - bottom) * (1 - v / max);
  const parts = [
    svgElement("line", {x1: left, y1: top, x2: left, y2: height - bottom, stroke: "#bbb"}),
    svgElement("line", {x1: left, y1: height - bottom, x2: width - right, y2: height - bottom, stroke: "#bbb"}),
    svgElement("text", {x: left - 4, y: top + 8, "text-anchor": "end"}, (max < 10 ? max.toPrecision(2) : Math.round(max)) + unit),
    svgElement("text", {x: left - 4, y: height - bottom, "text-anchor": "end"}, "0"),
    svgElement("text", {x: left, y: height - 4}, "-" + Math.round(span / 60) + " min"),
    svgElement("text", {x: width - right, y: height - 4, "text-anchor": "end"}, "now")];
  for (const s of series) {
    const points = samplesOf(s).map((p) => x(p.t).toFixed(1) + "," + y(s.value(p)).toFixed(1)).join(" ");
    parts.push(svgElement("polyline", {class: s.className, points: points}));
  }
  svg.replaceChildren(...parts);
}

const perSecond = (count) => (p) => p.span > 0 ? count(p) / p.span : 0;
const quoteRate = perSecond((p) => p.quotes);
const datagramRate = perSecond((p) => p.datagrams);
const queuePercent = (p) => queueCapacity > 0 ? 100 * p.queue_bytes / queueCapacity : 0;

const hasLatency = (p) => p.total_count > 0;
const totalP50 = (p) => p.total_p50_ns / 1000;
const totalP99 = (p) => p.total_p99_ns / 1000;

function showLatencyHistory() {
  if (!latencyShown) return;
  drawChart($("chart-latency"), [{value: totalP50, has: hasLatency, className: "p50-line"},
                                 {value: totalP99, has: hasLatency, className: "p99-line"}], " µs");
  const last = history.filter(hasLatency).pop();
  setText($("latency-p50"), last ? microseconds(totalP50(last)) : "-");
  setText($("latency-p99"), last ? microseconds(totalP99(last)) : "-");
}

function showHistory() {
  showLatencyHistory();
  drawChart($("chart-rates"), [{value: quoteRate, className: "quotes-line"},
                               {value: datagramRate, className: "datagrams-line"}], "");
  drawChart($("chart-queue"), [{value: queuePercent, className: "queue-line"}], "%");
  const last = history[history.length - 1];
  setText($("rate-quotes"), last ? quoteRate(last).toFixed(1) : "-");
  setText($("rate-datagrams"), last ? datagramRate(last).toFixed(1) : "-");
  setText($("fill-now"), last ? queuePercent(last).toFixed(2) + " % (" + last.queue_frames + " frames)" : "-");
}

// The quote table. Prices are shown in market units: the stored integer
// divided by the category's magnification.
function priceText(value, magnification) {
  if (magnification <= 1) return String(value);
  const digits = Math.round(Math.log10(magnification));
  return (value / magnification).toFixed(10 ** digits === magnification ? digits : 4);
}
const COLUMNS = [
  {key: "code", title: "code", text: true, show: (q) => q.code},
  {key: "name", title: "name", text: true, show: (q) => q.name},
  {key: "last", title: "last", price: true,
   show: (q) => q.last ? priceText(q.last, q.magnification) : "-"},
  {key: "change", title: "change", price: true,
   show: (q) => (q.change > 0 ? "+" : "") + priceText(q.change, q.magnification),
   className: (q) => q.change > 0 ? "up" : (q.change < 0 ? "down" : "")},
  {key: "bid", title: "bid", price: true,
   show: (q) => q.bid ? priceText(q.bid, q.magnification) : "-"},
  {key: "ask", title: "ask", price: true,
   show: (q) => q.ask ? priceText(q.ask, q.magnification) : "-"},
  {key: "volume", title: "volume", show: (q) => String(q.volume)},
  {key: "open_interest", title: "open interest", show: (q) => String(q.open_interest)},
  {key: "time", title: "time", text: true, show: (q) => q.time},
];

function cell(text, className) {
  const td = document.createElement("td");
  td.textContent = text;
  if (className) td.className = className;
  return td;
}

// One entry per row of the quote table: its tr, its cells, its quote.
let rows = [];
let rowCodes = "";
let changedRows = [];
let sortKey = null, sortDown = false, sortedOrder = "";

function sortValue(q, column) {
  if (column.text) return q[column.key];
  if (column.price) return q[column.key] / (q.magnification || 1);
  return q[column.key];
}

function sortRows(force) {
  const body = $("quotes").tBodies[0];
  let order = rows.slice();
  if (sortKey !== null) {
    const column = COLUMNS.find((c) => c.key === sortKey);
    const sign = sortDown ? -1 : 1;
    order.sort((a, b) => {
      const va = sortValue(a.q, column), vb = sortValue(b.q, column);
      const by = column.text ? String(va).localeCompare(String(vb)) : va - vb;
      return by !== 0 ? sign * by : a.q.row - b.q.row;
    });
  }
  const text = order.map((r) => r.q.row).join(",");
  if (!force && text === sortedOrder) return;
  sortedOrder = text;
  const fragment = document.createDocumentFragment();
  for (const r of order) fragment.append(r.tr);
  body.append(fragment);  // moves the existing rows
}

function applySearch() {
  const words = $("search").value.trim().toLowerCase();
  let shown = 0;
  for (const r of rows) {
    const hit = words === "" || r.q.code.toLowerCase().includes(words) ||
                r.q.name.toLowerCase().includes(words);
    if (r.tr.hidden === hit) r.tr.hidden = !hit;
    if (hit) ++shown;
  }
  setText($("shown"), String(shown));
  setText($("total"), String(rows.length));
}

function buildRows(list) {
  rows = list.map((q) => {
    const tr = document.createElement("tr");
    tr.dataset.code = q.code;
    const cells = COLUMNS.map((c) => cell(c.show(q), c.text ? "text" : (c.className ? c.className(q) : "")));
    tr.append(...cells);
    return {tr: tr, cells: cells, q: q};
  });
  $("quotes").tBodies[0].replaceChildren(...rows.map((r) => r.tr));
  sortedOrder = "";
  changedRows = [];
  sortRows(true);
  applySearch();
}

function showQuotes(list) {
  const codes = list.quotes.map((q) => q.code).join(",");
  if (codes !== rowCodes) {  // another day, another table
    rowCodes = codes;
    buildRows(list.quotes);
    return;
  }
  for (const r of changedRows) r.tr.classList.remove("changed");
  changedRows = [];
  let sortedChanged = false;
  list.quotes.forEach((q, i) => {
    const r = rows[i];
    r.q = q;
    let changed = false;
    COLUMNS.forEach((c, k) => {
      const text = c.show(q);
      if (r.cells[k].textContent !== text) {
        r.cells[k].textContent = text;
        changed = changed || c.key !== "time";
        if (c.key === sortKey) sortedChanged = true;
      }
      if (c.className) {
        const name = c.className(q);
        if (r.cells[k].className !== name) r.cells[k].className = name;
      }
    });
    if (changed) {
      r.tr.classList.add("changed");
      changedRows.push(r);
    }
  });
  if (sortedChanged) sortRows(false);
}

function makeHeader() {
  const tr = $("quotes").tHead.rows[0];
  for (const c of COLUMNS) {
    const th = document.createElement("th");
    th.textContent = c.title;
    th.dataset.key = c.key;
    if (c.text) th.className = "text";
    th.addEventListener("click", () => {
      sortDown = sortKey === c.key ? !sortDown : false;
      sortKey = c.key;
      for (const other of tr.cells) other.classList.remove("sorted-up", "sorted-down");
      th.classList.add(sortDown ? "sorted-down" : "sorted-up");
      sortRows(false);
    });
    tr.append(th);
  }
  $("search").addEventListener("input", applySearch);
}

async function refresh() {
  try {
    const answer = await fetch("/page?since=" + historySince, {cache: "no-store"}).then((r) => r.json());
    showStatus(answer.status);
    if (takeHistory(answer.history)) showHistory();
    showQuotes(answer.quotes);
    setText($("error"), "");
    $("refreshes").textContent = String(++refreshes);
  } catch (e) {
    setText($("error"), "(no answer: " + e + ")");
  }
  setTimeout(refresh, 1000);
}
makeHeader();
refresh();
</script>
</body>
</html>
)html";

}  // namespace

// Works in two passes: the first collects the distinct titles, the second goes over all rows again
// for each title. Rows of one card therefore need not stand next to each other. Rows with the
// cards A, B, none, A give two objects: A with the paths of the first and fourth row, then B with
// one path. Going over the rows once per title costs little here, as StatusPageHtml keeps the
// result. With no rows, or none with a card, the array is empty.
std::string StatusCardsJson(std::span<const MetricRow> rows) {
  // Views into the rows' own card texts, not copies, so the texts must stay alive for the whole
  // call. None of the views leaves the function.
  std::vector<std::string_view> titles;
  for (const MetricRow& row : rows) {
    // A null card means the metric has no place on the page. The test comes first because a
    // string_view must not be made from a null pointer.
    if (row.card == nullptr) continue;
    bool seen = false;
    // The comparison is by characters, since title is a string_view; equal titles at different
    // addresses still make one card. Once seen is true the rest of the loop compares nothing more.
    for (const std::string_view title : titles) seen = seen || title == row.card;
    // The first row with a title fixes the card's place. The script adds cards in the order of
    // this array, so the order of the metric table is the order on the page, ahead of the two
    // cards the script writes itself.
    if (!seen) titles.push_back(row.card);
  }
  JsonText json;
  json.BeginArray();
  for (const std::string_view title : titles) {
    // The keys title, paths and suffix are the ones the script reads as c.title, c.paths and
    // c.suffix; a new name here needs the same change in the script.
    json.BeginObject().Add("title", title).BeginArray("paths");
    // Each title was taken from a row, so the loop below matches at least once and sets this from
    // the table.
    const char* suffix = "";
    for (const MetricRow& row : rows) {
      // The null test has to stand before the comparison here too, as this pass meets the rows
      // without a card again.
      if (row.card == nullptr || row.card != title) continue;
      // The paths keep the table's order, though the script's sum does not depend on it. Each one
      // is split at its dots in the browser, so it has to follow the key names and nesting of the
      // status JSON.
      json.Add("", row.json);
      // The last matching row decides. Rows that share a card need the same suffix, as one given
      // only on an earlier row is overwritten.
      suffix = row.cardSuffix;
    }
    // The paths array is closed first, which makes the suffix a member of the card and not one
    // more path.
    json.EndArray().Add("suffix", suffix).EndObject();
  }
  json.EndArray();
  // Inside a script element: no "</script>" can come from a text.
  std::string text;
  for (const char c : json.Text()) {
    if (c == '<') {
      // The doubled backslash puts one real backslash into the output, six characters in all,
      // which the browser's script engine decodes.
      text += "\\u003c";
    } else {
      text += c;
    }
  }
  return text;
}

// The reference stays valid until the statics are destroyed at program exit, so callers may use it
// without a copy.
const std::string& StatusPageHtml() {
  // A local static: the lambda runs on the first call only, and the language makes other threads
  // wait for it. Changes to the metric rows after that do not reach the page. If the lambda
  // throws, nothing is stored and the next call tries again.
  static const std::string page = [] {
    // A writable copy, as the constant itself cannot be edited.
    std::string html(kPage);
    // The brackets belong to the mark so that the empty array goes away with the comment; the
    // script then reads "const CARDS = " followed by the generated array. Only the first
    // occurrence is replaced, so the same characters must not appear earlier in the page.
    const std::string_view mark = "/*CARDS*/[]";
    // If the mark is not in the page, find gives npos and replace throws std::out_of_range, so a
    // broken mark shows up at the first request for the page and not as missing cards.
    html.replace(html.find(mark), mark.size(), StatusCardsJson(UnitMetricRows()));
    return html;
  }();
  return page;
}
