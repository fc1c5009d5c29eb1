/*
 * Feeds the parser raw chunks of script output and checks which events come out, how many
 * over-long lines were dropped and how much stays buffered. The parser carries state between
 * calls: consume holds back an unfinished line until its line feed arrives, and reset discards
 * that state. The table test therefore creates a new parser for each row, while the reset test
 * reuses one on purpose.
 */
#include "RuntimeOutputParser.h"

#include <QList>

#include <gtest/gtest.h>

namespace {
RuntimeEvent event(RuntimeEvent::Kind kind, std::optional<QString> message = std::nullopt)
{
    RuntimeEvent result;
    result.event = kind;
    result.message = std::move(message);
    return result;
}

using Kind = RuntimeEvent::Kind;

// One scenario. `after` needs one entry for each read, an empty list where a read yields nothing,
// because the loop indexes both lists with the same counter.
struct ParserCase {
    const char *name;
    QList<QByteArray> reads;           // handed to the parser one after another
    QList<QList<RuntimeEvent>> after;  // the events each read yields
    qsizetype bufferedAtEnd = 0;
    // Summed over all reads, so a line that arrives in several pieces must still count once.
    int overlongLines = 0;
};
}

TEST(RuntimeOutputParser, ReadsAsTheScriptWritesThem)
{
    // One byte over the limit makes this the shortest line that has to be dropped.
    const QByteArray big(RuntimeOutputParser::maximumLineBytes + 1, 'x');
    const QByteArray megabyte(1 << 20, 'y');
    // Some rows rest on exact sizes. `{"event":"ready"}` is 17 bytes, which is what stays buffered
    // without a line feed. In the row with pieces, dropping lasts until the line feed, so "tail"
    // goes with the line and the `ready` after it still counts. A pid given as the string "12"
    // makes its line invalid, which is why that row expects a single `ready`.
    const std::vector<ParserCase> cases{
        {"a line split over two reads yields one event after the second",
         {"{\"event\":\"boo", "ting\"}\n"},
         {{}, {event(Kind::booting)}}},
        {"three lines in one read, in order; a fourth waits",
         {"{\"event\":\"booting\"}\n{\"event\":\"installing_game\"}\n{\"event\":\"ready\"}\n{\"event\":\"err",
          "or\",\"message\":\"x\"}\n"},
         {{event(Kind::booting), event(Kind::installingGame), event(Kind::ready)}, {event(Kind::error, "x")}}},
        {"blank, text and unknown lines are dropped, the next line still counts",
         {"\n\nplain text\n{\"event\":\"launching\"}\n{\"event\":\"ready\",\"pid\":\"12\"}\n{\"event\":\"ready\"}\n"},
         {{event(Kind::ready)}}},
        {"a carriage return stays part of the line, which still decodes as JSON",
         {"{\"event\":\"ready\"}\r\n"},
         {{event(Kind::ready)}}},
        {"a final line without a line feed is kept, not delivered",
         {"{\"event\":\"ready\"}"},
         {{}},
         17},
        {"invalid UTF-8 inside a string drops the line",
         {"{\"event\":\"error\",\"message\":\"\xff\xfe\"}\n{\"event\":\"booting\"}\n"},
         {{event(Kind::booting)}}},
        {"the script cannot end the session with its own stopped line",
         {"{\"event\":\"stopped\",\"code\":0}\n{\"event\":\"game_stopped\"}\n"},
         {{event(Kind::gameStopped)}}},
        {"an over-long line is dropped once, in whatever pieces it comes",
         {big.first(100), big.sliced(100), "tail\n{\"event\":\"ready\"}\n"},
         {{}, {}, {event(Kind::ready)}},
         0,
         1},
        {"a megabyte without a line feed keeps nothing buffered",
         {megabyte, megabyte},
         {{}, {}},
         0,
         1},
        {"an over-long line inside one read is dropped and the rest of the read still counts",
         {big + "\n{\"event\":\"booting\"}\n"},
         {{event(Kind::booting)}},
         0,
         1},
    };
    for (const ParserCase &c : cases) {
        SCOPED_TRACE(c.name);
        RuntimeOutputParser parser;
        int overlong = 0;
        for (qsizetype i = 0; i < c.reads.size(); ++i) {
            const auto output = parser.consume(c.reads[i]);
            EXPECT_EQ(output.events, c.after[i]) << "after read " << i;
            overlong += output.overlongLines;
            // Checked after each read, not just at the end, so the limit holds while an over-long
            // line is still arriving.
            EXPECT_LE(parser.bufferedBytes(), RuntimeOutputParser::maximumLineBytes);
        }
        EXPECT_EQ(parser.bufferedBytes(), c.bufferedAtEnd);
        EXPECT_EQ(overlong, c.overlongLines);
    }
}

TEST(RuntimeOutputParser, ResetForgetsThePartialLine)
{
    RuntimeOutputParser parser;
    parser.consume("{\"event\":");
    // Without the reset the next line would be joined to this fragment as
    // `{"event":{"event":"ready"}`, which is not valid JSON, and no event would come out.
    parser.reset();
    EXPECT_EQ(parser.bufferedBytes(), 0);
    EXPECT_EQ(parser.consume("{\"event\":\"ready\"}\n").events, QList<RuntimeEvent>{event(Kind::ready)});
    // A reset in the middle of a dropped line starts clean.
    parser.consume(QByteArray(RuntimeOutputParser::maximumLineBytes + 10, 'z'));
    // The parser is still skipping to a line feed at this point; if that survived the reset, the
    // whole `booting` line would be swallowed as the rest of the dropped one.
    parser.reset();
    EXPECT_EQ(parser.consume("{\"event\":\"booting\"}\n").events, QList<RuntimeEvent>{event(Kind::booting)});
}

TEST(RuntimeOutputParser, EventsKeepTheirFields)
{
    RuntimeOutputParser parser;
    // The pid is a JSON number here, and the unknown `extra` key must not cost the event.
    const auto output = parser.consume("{\"event\":\"emulator_started\",\"pid\":4242,\"serial\":\"emulator-5582\",\"extra\":1}\n");
    ASSERT_EQ(output.events.size(), 1);
    EXPECT_EQ(output.events[0].pid, 4242);
    EXPECT_EQ(output.events[0].serial, "emulator-5582");
}
