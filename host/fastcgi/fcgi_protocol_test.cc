#include "host/fastcgi/fcgi_protocol.h"

#include <gtest/gtest.h>

namespace host::fastcgi {
namespace {

std::string Begin(uint16_t id, uint16_t role = 1, bool keep = false) {
  // The bytes not listed are zero. The view below needs its explicit size, since it would
  // otherwise end at the first zero byte.
  const char body[8] = {static_cast<char>(role >> 8), static_cast<char>(role), keep ? '\1' : '\0'};
  return EncodeRecord(kBeginRequest, id, std::string_view(body, 8));
}

std::vector<Record> ReadAll(std::string_view bytes) {
  RecordReader reader;
  reader.Feed(bytes);
  std::vector<Record> records;
  while (auto record = reader.Next()) records.push_back(*record);
  EXPECT_FALSE(reader.failed());
  return records;
}

struct Gathered {
  std::vector<RequestGatherer::Event> events;
  std::string reply;
  std::string body;  // the pieces handed on
};

Gathered Gather(RequestGatherer& gatherer, std::string_view bytes) {
  Gathered gathered;
  for (const Record& record : ReadAll(bytes)) {
    gathered.events.push_back(gatherer.Take(record, gathered.reply));
    if (gathered.events.back() == RequestGatherer::Event::kBody) gathered.body += record.content;
  }
  return gathered;
}

std::string Request(uint16_t id, const NameValuePairs& params, const std::string& body) {
  // Each stream is closed by its own empty record, as EncodeStream makes none: with no params
  // there is still just one end, and a second would be malformed.
  std::string bytes = Begin(id, 1, true) + EncodeStream(kParams, id, EncodeNameValuePairs(params)) +
                      EncodeRecord(kParams, id, "") + EncodeStream(kStdin, id, body) +
                      EncodeRecord(kStdin, id, "");
  return bytes;
}

TEST(FastCgiRecordTest, ReadsRecordsHoweverTheBytesArrive) {
  const std::string big(70000, 'b');
  const std::string stream =
      EncodeRecord(kParams, 7, "abc") + EncodeStream(kStdin, 7, big) + EncodeRecord(kStdin, 7, "");
  for (std::size_t piece : {std::size_t{1}, std::size_t{5}, std::size_t{8}, stream.size()}) {
    RecordReader reader;
    std::string content;
    std::vector<uint8_t> types;
    for (std::size_t at = 0; at < stream.size(); at += piece) {
      reader.Feed(std::string_view(stream).substr(at, piece));
      while (auto record = reader.Next()) {
        EXPECT_EQ(record->requestId, 7);
        types.push_back(record->type);
        if (record->type == kStdin) content += record->content;
      }
    }
    EXPECT_EQ(types, (std::vector<uint8_t>{kParams, kStdin, kStdin, kStdin})) << piece;
    EXPECT_EQ(content, big);
  }
  RecordReader wrong_version;
  wrong_version.Feed(std::string("\2\1\0\1\0\0\0\0", 8));
  EXPECT_FALSE(wrong_version.Next());
  EXPECT_TRUE(wrong_version.failed());
}

TEST(FastCgiRecordTest, NameValuePairsTakeShortAndLongLengths) {
  const NameValuePairs pairs = {{"A", ""},
                                {std::string(127, 'n'), std::string(128, 'v')},
                                {"QUERY_STRING", std::string(70000, 'q')}};
  const std::string encoded = EncodeNameValuePairs(pairs);
  EXPECT_EQ(encoded.substr(0, 3), std::string("\1\0A", 3));
  NameValuePairs decoded;
  EXPECT_TRUE(DecodeNameValuePairs(encoded, decoded));
  EXPECT_EQ(decoded, pairs);
  // Cuts 5 to 7 leave one to three bytes of the four of a long length.
  for (std::size_t cut : {std::size_t{1}, std::size_t{2}, std::size_t{5}, std::size_t{6},
                          std::size_t{7}, encoded.size() - 1}) {
    NameValuePairs partial;
    EXPECT_FALSE(DecodeNameValuePairs(std::string_view(encoded).substr(0, cut), partial)) << cut;
  }
}

TEST(FastCgiGathererTest, GathersARequestAndIsReadyForTheNextOnTheConnection) {
  RequestGatherer gatherer({});
  const Gathered first = Gather(gatherer, Request(1, {{"REQUEST_METHOD", "POST"}}, "name=Ann"));
  EXPECT_EQ(first.events.back(), RequestGatherer::Event::kReady);
  EXPECT_TRUE(first.reply.empty());
  EXPECT_TRUE(gatherer.request().keepConnection);
  EXPECT_EQ(gatherer.request().params, (NameValuePairs{{"REQUEST_METHOD", "POST"}}));
  EXPECT_EQ(first.body, "name=Ann");
  // The last three events are the end of the params, the one body piece and the end of the body.
  EXPECT_EQ(first.events[first.events.size() - 3], RequestGatherer::Event::kBegun);
  EXPECT_EQ(gatherer.request().refusal, 0);
  gatherer.Reset();
  EXPECT_EQ(Gather(gatherer, Request(2, {}, "")).events.back(), RequestGatherer::Event::kReady);
  EXPECT_EQ(gatherer.request().id, 2);
}

TEST(FastCgiGathererTest, RefusesWhatItCannotServe) {
  RequestGatherer gatherer({});
  // Another request while one is open, and a role other than the responder's.
  const Gathered refused = Gather(gatherer, Begin(1) + Begin(2) + Begin(3, 2));
  EXPECT_EQ(ReadAll(refused.reply).size(), 2u);
  const auto replies = ReadAll(refused.reply);
  EXPECT_EQ(replies[0].requestId, 2);
  EXPECT_EQ(replies[0].content[4], kCantMultiplex);
  EXPECT_EQ(replies[1].requestId, 3);
  EXPECT_EQ(replies[1].content[4], kUnknownRole);
  EXPECT_EQ(Gather(gatherer, EncodeRecord(kAbortRequest, 1, "")).events.back(),
            RequestGatherer::Event::kAborted);

  // The params take 133 bytes, the method's pair the first 20 of them.
  const NameValuePairs params = {{"REQUEST_METHOD", "POST"},
                                 {"HTTP_COOKIE", std::string(100, 'c')}};
  const NameValuePairs method_alone = {params[0]};
  for (const auto& [limits, body, status, kept] :
       {std::tuple{RequestLimits{133, 100}, std::string(100, 'x'), 0, params},
        std::tuple{RequestLimits{132, 100}, std::string(10, 'x'), 431, method_alone},
        std::tuple{RequestLimits{65536, 100}, std::string(101, 'x'), 413, params}}) {
    SCOPED_TRACE(status);
    RequestGatherer limited(limits);
    const Gathered gathered = Gather(limited, Request(5, params, body));
    EXPECT_EQ(gathered.events.back(), RequestGatherer::Event::kReady);
    EXPECT_EQ(limited.request().refusal, status);
    EXPECT_EQ(limited.request().params, kept);
    EXPECT_EQ(gathered.body, status == 0 ? body : "");  // nothing of a refused body goes on
  }
}

TEST(FastCgiGathererTest, AnswersManagementRecordsAndDropsABrokenStream) {
  RequestGatherer gatherer({});
  const Gathered managed = Gather(
      gatherer, EncodeRecord(kGetValues, 0, EncodeNameValuePairs({{"FCGI_MPXS_CONNS", ""}})) +
                    EncodeRecord(42, 0, ""));
  const auto replies = ReadAll(managed.reply);
  ASSERT_EQ(replies.size(), 2u);
  NameValuePairs values;
  EXPECT_TRUE(DecodeNameValuePairs(replies[0].content, values));
  EXPECT_EQ(values, (NameValuePairs{{"FCGI_MPXS_CONNS", "0"}}));
  EXPECT_EQ(replies[1].type, kUnknownType);
  EXPECT_EQ(replies[1].content[0], 42);

  for (const std::string& broken : {Begin(1) + EncodeRecord(kStdin, 1, "early"),
                                    Begin(1) +
                                        EncodeRecord(kParams, 1,
                                                     "\x05\x01"
                                                     "AB") +
                                        EncodeRecord(kParams, 1, ""),
                                    Begin(1) + Begin(1)}) {
    RequestGatherer fresh({});
    EXPECT_EQ(Gather(fresh, broken).events.back(), RequestGatherer::Event::kMalformed);
  }
}

}  // namespace
}  // namespace host::fastcgi
