// The store's two links to the modules above it: the market source it pulls
// the market information, name table and snapshot from, and the record sink
// it sends every changed record to. Both are installed once at start-up,
// before the store opens, and stay for the life of the process; until then
// the source answers -1 (nothing) and the sink drops what it is given.
#pragma once

#include "SrvUnit/decode/market_source.h"
#include "SrvUnit/service/record_sink.h"

// nullptr puts back the default (nothing / drop).
void SetStoreMarketSource(IMarketSource* source);
void SetStoreRecordSink(IRecordSink* sink);

IMarketSource& StoreMarketSource();
IRecordSink& StoreRecordSink();
