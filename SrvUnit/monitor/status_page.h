// The status page: one HTML document with its script and style inside, no
// outside assets and no build step. Every second it makes one request,
// /page?since=N, which answers the reading (/status), the history samples
// newer than N (MStatusHistory) and the quote list (/quotes) together. It
// shows the market-day state, the process (PID, uptime), each driver's state
// and market clock, the last close, the counter cards, charts of the quote
// and datagram rates and the queue fill over the history, and the quote
// table in market units (prices divided by the category's magnification)
// with a search box and sortable columns. Rows are built once per trading
// day and only the cells that changed are rewritten.
//
// Elements the tests read: #state, #refreshes (completed refreshes), #quotes
// (the table; one tbody row per instrument, data-code the code, hidden when
// the search leaves it out), #search, the th elements' data-key (a click
// sorts by that column, a second click reverses), #chart-rates and
// #chart-queue (svg; polyline points, one per sample), #latency (the place
// of the latency panel).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

const std::string& StatusPageHtml();

// The answer of /page: {"status": ..., "history": ..., "quotes": ...}.
std::string StatusPageJson(const std::string& statusJson, const std::string& historyJson,
                           const std::string& quotesJson);
// The same with the unit's reading and history now.
std::string StatusPageJson(const std::string& quotesJson, uint64_t historyAfter);
// The since= parameter of /page: a decimal sequence, 0 (all) for anything else.
uint64_t HistoryAfterParameter(std::string_view text);
