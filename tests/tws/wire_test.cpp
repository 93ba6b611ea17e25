#include "tws/wire.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <random>

using namespace tws;

namespace {

std::string nul(std::string s) {
  for (auto& c : s)
    if (c == '|') c = '\0';
  return s;
}

TEST(Wire, DoubleTexts) {
  struct Case {
    double v;
    const char* text;
  } cases[] = {
      {1.5, "1.5"}, {100.0, "100"}, {0.0, "0"}, {-2.25, "-2.25"}, {0.1, "0.1"},
      {1e-7, "1e-07"}, {123456.789, "123456.789"},
      {std::numeric_limits<double>::infinity(), "Infinity"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(formatDouble(c.v), c.text);
    if (std::isfinite(c.v)) {
      EXPECT_EQ(parseDouble(c.text), c.v) << c.text;
    }
  }
}

TEST(Wire, NumberParsingMatchesTheLibrary) {
  // The fast paths must agree with strtod/strtoll on every decimal text.
  std::mt19937_64 rng(7);
  for (int i = 0; i < 200000; ++i) {
    std::string text;
    if (rng() % 3 == 0) text += '-';
    int intDigits = 1 + rng() % 10, fracDigits = rng() % 9;
    for (int k = 0; k < intDigits; ++k) text += char('0' + rng() % 10);
    if (fracDigits) {
      text += '.';
      for (int k = 0; k < fracDigits; ++k) text += char('0' + rng() % 10);
    }
    ASSERT_EQ(parseDouble(text), std::strtod(text.c_str(), nullptr)) << text;
    if (!fracDigits) {
      ASSERT_EQ(parseLong(text), std::strtoll(text.c_str(), nullptr, 10)) << text;
    }
  }
  EXPECT_EQ(parseDouble("-"), std::nullopt);
  EXPECT_EQ(parseDouble("1.2.3"), std::nullopt);
  EXPECT_EQ(parseDouble("1e3"), 1000.0);
  EXPECT_EQ(parseLong("+12"), 12);
  EXPECT_EQ(parseLong("12a"), std::nullopt);
}

TEST(Wire, WriterSentinelsAndTypes) {
  FieldWriter w;
  w.add(7).add(true).add(false).add(2.5).add("AAPL").addMax(UNSET_INTEGER).addMax(UNSET_DOUBLE);
  w.addMax(std::optional<double>()).addMax(3).addDecimal(std::nullopt).addDecimal(100.0);
  w.add(std::string("a\0b", 3));  // an embedded NUL must not split the field
  EXPECT_EQ(w.payload(), nul("7|1|0|2.5|AAPL||||3||100|ab|"));
}

TEST(Wire, FrameAndHandshake) {
  EXPECT_EQ(encodeFrame("abc"), std::string("\0\0\0\3abc", 7));
  std::string hs = handshakeBytes();
  EXPECT_EQ(hs, std::string("API\0\0\0\0\x09v157..178", 4 + 4 + 9));
  EXPECT_EQ(handshakeBytes("+PACEAPI").substr(8), "v157..178 +PACEAPI");
}

TEST(Wire, SplitFields) {
  struct Case {
    std::string payload;
    std::vector<std::string> fields;
  } cases[] = {
      {nul("1|2|abc|"), {"1", "2", "abc"}},
      {nul("1||3|"), {"1", "", "3"}},
      {nul("9|x"), {"9", "x"}},  // missing final NUL still yields the last field
      {"", {}},
  };
  for (const auto& c : cases) {
    auto got = splitFields(c.payload);
    ASSERT_EQ(got.size(), c.fields.size());
    for (std::size_t i = 0; i < got.size(); ++i) EXPECT_EQ(got[i], c.fields[i]);
  }
}

TEST(Wire, FrameBufferReassemblesAcrossChunks) {
  std::string stream = encodeFrame(nul("1|a|")) + encodeFrame(nul("2|bb|")) + encodeFrame("");
  // Feed one byte at a time: every frame must come out whole and in order.
  FrameBuffer fb;
  std::vector<std::string> got;
  for (char c : stream) {
    fb.append(std::string_view(&c, 1));
    while (auto p = fb.next()) got.emplace_back(*p);
  }
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], nul("1|a|"));
  EXPECT_EQ(got[1], nul("2|bb|"));
  EXPECT_EQ(got[2], "");
  EXPECT_EQ(fb.buffered(), 0u);
}

TEST(Wire, OversizedFrameIsSkippedAndStreamContinues) {
  std::uint32_t n = kMaxFrameSize + 10;
  std::string header{char(n >> 24), char((n >> 16) & 0xff), char((n >> 8) & 0xff), char(n & 0xff)};
  FrameBuffer fb;
  fb.append(header + nul("46|"));
  try {
    fb.next();
    FAIL() << "no error for an oversized frame";
  } catch (const DecodeError& e) {
    EXPECT_EQ(e.msgId, 46);
  }
  // The rest of the big frame arrives in chunks and is dropped, then a good frame.
  std::string chunk(1 << 20, 'x');
  std::size_t left = n - 3;
  while (left > 0) {
    std::size_t k = std::min(left, chunk.size());
    fb.append(std::string_view(chunk.data(), k));
    EXPECT_FALSE(fb.next());
    left -= k;
  }
  EXPECT_LT(fb.buffered(), 2u << 20);
  fb.append(encodeFrame(nul("9|1|5|")));
  auto p = fb.next();
  ASSERT_TRUE(p);
  EXPECT_EQ(*p, nul("9|1|5|"));
}

TEST(Wire, ReaderTypedReads) {
  std::string payload = nul("1|2|-7||1.25|Infinity|2147483647|1.7976931348623157E308|"
                            "170141183460469231731687303715884105727|300|0|true|12.0|");
  FieldReader r(payload);
  EXPECT_EQ(r.msgId(), 1);
  EXPECT_EQ(r.readInt(), 2);
  EXPECT_EQ(r.readInt(), -7);
  EXPECT_EQ(r.readDouble(), 0.0);  // empty reads as zero
  EXPECT_EQ(r.readDouble(), 1.25);
  EXPECT_TRUE(std::isinf(r.readDouble()));
  EXPECT_EQ(r.readIntMax(), std::nullopt);
  EXPECT_EQ(r.readDoubleMax(), std::nullopt);
  EXPECT_EQ(r.readDecimal(), std::nullopt);
  EXPECT_EQ(r.readDecimal(), 300.0);
  EXPECT_FALSE(r.readBool());
  EXPECT_TRUE(r.readBool());
  EXPECT_EQ(r.readInt(), 12);  // whole-valued decimal text as an integer
  EXPECT_TRUE(r.atEnd());
}

TEST(Wire, ReaderErrorsCarryMessageId) {
  struct Case {
    std::string payload;
    int reads;  // ints to read before the failing one
  } cases[] = {
      {nul("4|2|"), 1},        // truncated
      {nul("4|abc|"), 0},      // not a number
      {nul("4|1.5|"), 0},      // not an integer
      {nul("4|99999999999|"), 0},  // out of int range
  };
  for (const auto& c : cases) {
    FieldReader r(c.payload);
    for (int i = 0; i < c.reads; ++i) r.readInt();
    try {
      r.readInt();
      FAIL() << "no error";
    } catch (const DecodeError& e) {
      EXPECT_EQ(e.msgId, 4);
    }
  }
  EXPECT_THROW(FieldReader(nul("x|1|")), DecodeError);
  EXPECT_THROW(FieldReader(""), DecodeError);
}

}  // namespace
