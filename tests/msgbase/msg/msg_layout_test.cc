// The stored-message layout: the 190-byte header field by field, the text
// fields, and the date text in its written and read forms.

#include <gtest/gtest.h>

#include "msgbase/msg/msg_date.h"
#include "msgbase/msg/msg_header.h"
#include "msgbase/msg/msg_fixture.h"

namespace tolkar::test {
namespace {

MsgHeaderBytes AsHeaderBytes(const Bytes& b) {
  MsgHeaderBytes raw{};
  EXPECT_GE(b.size(), raw.size());
  std::copy(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(raw.size()), raw.begin());
  return raw;
}

TEST(MsgHeaderLayout, EveryFieldIsReadFromItsOffsetAndWrittenBackInPlace) {
  // Each field gets a value of its own, and the text fields hold bytes
  // behind their NUL, as other tossers leave them.
  ByteWriter w;
  w.Raw(std::string("Sender\0junk-behind-the-nul", 26)).Zeros(10);
  w.Raw(std::string("Addressee\0xyz", 13)).Zeros(23);
  w.Raw(std::string("Subject line\0old subject", 24)).Zeros(48);
  w.Raw(std::string("05 Mar 99  07:04:09\0", 20));
  w.U16(0x0101).U16(0x0202).U16(0x0303).U16(0x0404).U16(0x0505).U16(0x0606);
  w.U16(0x2665).U16(0x3884);  // dateWritten: date word, then time word
  w.U16(0x1111).U16(0x2222);  // dateArrived
  w.U16(0x0707).U16(0x0802).U16(0x0909);
  ASSERT_EQ(w.size(), kHeader);

  MsgHeader h;
  DecodeMsgHeader(AsHeaderBytes(w.bytes()), h);
  EXPECT_EQ(GetMsgTextField(h.fromName), "Sender");
  EXPECT_EQ(GetMsgTextField(h.toName), "Addressee");
  EXPECT_EQ(GetMsgTextField(h.subject), "Subject line");
  EXPECT_EQ(GetMsgTextField(h.dateText), "05 Mar 99  07:04:09");
  EXPECT_EQ(h.timesRead, 0x0101);
  EXPECT_EQ(h.destNode, 0x0202);
  EXPECT_EQ(h.origNode, 0x0303);
  EXPECT_EQ(h.cost, 0x0404);
  EXPECT_EQ(h.origNet, 0x0505);
  EXPECT_EQ(h.destNet, 0x0606);
  EXPECT_EQ(h.dateWritten.Date, 0x2665);
  EXPECT_EQ(h.dateWritten.Time, 0x3884);
  EXPECT_EQ(h.dateArrived.Date, 0x1111);
  EXPECT_EQ(h.dateArrived.Time, 0x2222);
  EXPECT_EQ(h.replyTo, 0x0707);
  EXPECT_EQ(h.attributes, 0x0802);
  EXPECT_EQ(h.nextReply, 0x0909);

  MsgHeaderBytes back{};
  EncodeMsgHeader(h, back);
  EXPECT_EQ(Bytes(back.begin(), back.end()), w.bytes());
}

TEST(MsgHeaderLayout, TextFieldsReadToTheirWidthAndStoreWidthMinusOne) {
  // A field without a NUL is read over its whole width.
  std::string full(36, 'A');
  MsgHeader h;
  DecodeMsgHeader(AsHeaderBytes(MsgFileBytes(MsgSpec{.from = full}, "")), h);
  EXPECT_EQ(GetMsgTextField(h.fromName), full);

  struct Case {
    size_t offset, width;
  } cases[] = {{kFrom, 36}, {kTo, 36}, {kSubj, 72}, {kDate, 20}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.offset);
    MsgHeader g;
    // Old contents behind the place where the new NUL goes stay.
    std::fill(g.fromName.begin(), g.fromName.end(), 'x');
    std::fill(g.toName.begin(), g.toName.end(), 'x');
    std::fill(g.subject.begin(), g.subject.end(), 'x');
    std::fill(g.dateText.begin(), g.dateText.end(), 'x');
    std::string long_text(100, 'L');
    uint8_t* field = c.offset == kFrom  ? g.fromName.data()
                     : c.offset == kTo  ? g.toName.data()
                     : c.offset == kSubj ? g.subject.data()
                                         : g.dateText.data();
    SetMsgTextField(field, c.width, long_text);
    MsgHeaderBytes raw{};
    EncodeMsgHeader(g, raw);
    Bytes b(raw.begin(), raw.end());
    EXPECT_EQ(GetFixed(b, c.offset, c.width), std::string(c.width - 1, 'L'));
    EXPECT_EQ(b[c.offset + c.width - 1], 0);

    SetMsgTextField(field, c.width, "ab");
    EncodeMsgHeader(g, raw);
    b.assign(raw.begin(), raw.end());
    EXPECT_EQ(b[c.offset + 2], 0);
    EXPECT_EQ(b[c.offset + 3], 'L');  // behind the NUL: what was there
  }
}

TEST(MsgDateText, WrittenForm) {
  struct Case {
    uint16_t year, month, day, hour, minute, second;
    const char* text;
  } cases[] = {
      {1999, 3, 5, 7, 4, 9, "05 Mar 99  07:04:09"},
      {2005, 12, 31, 23, 59, 59, "31 Dec 05  23:59:59"},
      {2000, 1, 1, 0, 0, 0, "01 Jan 00  00:00:00"},
      {1986, 13, 1, 2, 34, 56, "01 ??? 86  02:34:56"},
      {2150, 0, 123, 5, 6, 7, "12 ??? 15  05:06:07"},  // more than two digits: the first two
  };
  for (const Case& c : cases) {
    MsgDateTime t;
    t.Year = c.year;
    t.Month = c.month;
    t.Day = c.day;
    t.Hour = c.hour;
    t.Minute = c.minute;
    t.Second = c.second;
    std::string s = FormatMsgDate(t);
    EXPECT_EQ(s, c.text);
    EXPECT_EQ(s.size(), 19u);
  }
}

TEST(MsgDateText, ReadForms) {
  struct Case {
    const char* text;
    uint16_t year, month, day, hour, minute, second;
  } cases[] = {
      {"01 Jan 86  02:34:56", 1986, 1, 1, 2, 34, 56},  // two blanks before the time
      {"01 jan 99 23:59:59", 1999, 1, 1, 23, 59, 59},  // one blank
      {"22 Dec 26  15:09:49", 2026, 12, 22, 15, 9, 49},
      {"Mon  1 Jan 86 02:34", 1986, 1, 1, 2, 34, 0},   // weekday in front
      {"Tue 12 Feb 02 10:20", 2002, 2, 12, 10, 20, 0},
      {"12-05-03 10:20:30", 2003, 5, 12, 10, 20, 30},  // numeric month
      {"", 2000, 0, 0, 0, 0, 0},                        // nothing parsed
      {"garbage", 2000, 0, 0, 0, 0, 0},
      {"01 Xyz 99  10:00:00", 1999, 0, 1, 10, 0, 0},   // unknown month
      {"01 Jan 70  00:00:00", 2070, 1, 1, 0, 0, 0},    // 0..70 are 2000..2070
      {"01 Jan 71  00:00:00", 1971, 1, 1, 0, 0, 0},
      {"01 Jan", 2000, 1, 1, 0, 0, 0},                 // cut short
      // A year at the top of the 32-bit range keeps the low 16 bits of
      // 1900 + year.
      {"12-05-$7FFFFFFF 10:20:30", 1899, 5, 12, 10, 20, 30},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    MsgDateTime t;
    t.Hundredths = 77;  // cleared by the parse
    ParseMsgDate(c.text, t);
    EXPECT_EQ(t.Year, c.year);
    EXPECT_EQ(t.Month, c.month);
    EXPECT_EQ(t.Day, c.day);
    EXPECT_EQ(t.Hour, c.hour);
    EXPECT_EQ(t.Minute, c.minute);
    EXPECT_EQ(t.Second, c.second);
    EXPECT_EQ(t.Hundredths, 0);
  }
}

}  // namespace
}  // namespace tolkar::test
