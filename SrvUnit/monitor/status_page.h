// The status page: one HTML document with its script and style inside, no
// outside assets and no build step. Every second it reads /status and /quotes
// and shows the market-day state, the main counters and the live quote table
// (code, name, last, change, volume, time). Elements the tests read: #state,
// #refreshes (the number of completed refreshes), #quotes (the table; one
// tbody row per instrument, data-code the code).
#pragma once

#include <string>

const std::string& StatusPageHtml();
