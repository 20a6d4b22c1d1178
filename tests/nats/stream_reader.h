// Reads back every message of a JetStream stream with the NATS C client: its
// subject, its headers and its 128 bytes, in the stream's order.
#pragma once

#include <nats/nats.h>

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "support/wait_for.h"

struct StreamMessage {
  std::string subject;
  std::map<std::string, std::string> headers;
  std::vector<uint8_t> data;

  std::string Header(const std::string& key) const {
    auto it = headers.find(key);
    return it == headers.end() ? "" : it->second;
  }
};

// Every message, or an empty list with *error set.
inline std::vector<StreamMessage> ReadStream(const std::string& url, const std::string& stream,
                                             std::string* error) {
  std::vector<StreamMessage> messages;
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  jsStreamInfo* info = nullptr;
  natsStatus s = natsConnection_ConnectTo(&nc, url.c_str());
  if (s == NATS_OK) s = natsConnection_JetStream(&js, nc, nullptr);
  jsErrCode code = static_cast<jsErrCode>(0);
  // A cluster may still be electing the stream's leader: ask a few times.
  if (s == NATS_OK) {
    WaitFor(
        [&] {
          s = js_GetStreamInfo(&info, js, stream.c_str(), nullptr, &code);
          return s == NATS_OK;
        },
        20000, 200);
  }
  if (s == NATS_OK && info->State.Msgs > 0) {
    for (uint64_t seq = info->State.FirstSeq; seq <= info->State.LastSeq && s == NATS_OK; ++seq) {
      natsMsg* msg = nullptr;
      // A cluster that lost a node answers "temporarily unavailable" for a while.
      WaitFor(
          [&] {
            s = js_GetMsg(&msg, js, stream.c_str(), seq, nullptr, &code);
            return s == NATS_OK || code != JSClusterNotAvailErr;
          },
          20000, 200);
      if (s != NATS_OK) break;
      StreamMessage m;
      m.subject = natsMsg_GetSubject(msg);
      const uint8_t* data = reinterpret_cast<const uint8_t*>(natsMsg_GetData(msg));
      m.data.assign(data, data + natsMsg_GetDataLength(msg));
      const char** keys = nullptr;
      int count = 0;
      if (natsMsgHeader_Keys(msg, &keys, &count) == NATS_OK) {
        for (int i = 0; i < count; ++i) {
          const char* value = nullptr;
          if (natsMsgHeader_Get(msg, keys[i], &value) == NATS_OK) m.headers[keys[i]] = value;
        }
        free(keys);
      }
      messages.push_back(std::move(m));
      natsMsg_Destroy(msg);
    }
  }
  if (s != NATS_OK) {
    *error = std::string(natsStatus_GetText(s)) + " " + std::to_string(static_cast<int>(code));
    messages.clear();
  }
  jsStreamInfo_Destroy(info);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  return messages;
}

// How many messages the stream holds now; 0 when it cannot be asked.
inline uint64_t StreamMessageCount(const std::string& url, const std::string& stream) {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  jsStreamInfo* info = nullptr;
  uint64_t count = 0;
  natsOptions* options = nullptr;
  natsOptions_Create(&options);
  natsOptions_SetURL(options, url.c_str());
  natsOptions_SetTimeout(options, 1000);
  if (natsConnection_Connect(&nc, options) == NATS_OK &&
      natsConnection_JetStream(&js, nc, nullptr) == NATS_OK &&
      js_GetStreamInfo(&info, js, stream.c_str(), nullptr, nullptr) == NATS_OK) {
    count = info->State.Msgs;
  }
  jsStreamInfo_Destroy(info);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  natsOptions_Destroy(options);
  return count;
}

// The server name of the stream's leader, "" when it cannot be asked. With
// `stepDown` the leader is first asked to hand over to another replica.
inline std::string StreamLeader(const std::string& url, const std::string& stream,
                                bool stepDown = false) {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  jsStreamInfo* info = nullptr;
  std::string leader;
  if (natsConnection_ConnectTo(&nc, url.c_str()) == NATS_OK &&
      natsConnection_JetStream(&js, nc, nullptr) == NATS_OK) {
    if (stepDown) {
      natsMsg* reply = nullptr;
      const std::string subject = "$JS.API.STREAM.LEADER.STEPDOWN." + stream;
      natsConnection_RequestString(&reply, nc, subject.c_str(), "", 5000);
      natsMsg_Destroy(reply);
    }
    if (js_GetStreamInfo(&info, js, stream.c_str(), nullptr, nullptr) == NATS_OK &&
        info->Cluster != nullptr && info->Cluster->Leader != nullptr) {
      leader = info->Cluster->Leader;
    }
  }
  jsStreamInfo_Destroy(info);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  return leader;
}

// Creates a stream of one subject filter; true when it is there.
inline bool CreateStream(const std::string& url, const std::string& stream,
                         const std::string& subjects) {
  natsConnection* nc = nullptr;
  jsCtx* js = nullptr;
  jsStreamInfo* info = nullptr;
  bool made = false;
  if (natsConnection_ConnectTo(&nc, url.c_str()) == NATS_OK &&
      natsConnection_JetStream(&js, nc, nullptr) == NATS_OK) {
    const char* list[] = {subjects.c_str()};
    jsStreamConfig config;
    jsStreamConfig_Init(&config);
    config.Name = stream.c_str();
    config.Subjects = list;
    config.SubjectsLen = 1;
    made = js_AddStream(&info, js, &config, nullptr, nullptr) == NATS_OK;
  }
  jsStreamInfo_Destroy(info);
  jsCtx_Destroy(js);
  natsConnection_Destroy(nc);
  return made;
}
