/*
 * Exercises ReadTextFileLine on an open FILE, and CTextFile, which loads a file and then answers
 * by line index or by key. Each test writes its input into a temporary directory of its own. In
 * the first test the order of the calls matters, because every successful read moves the same FILE
 * on to the next line.
 */
#include "CTextFile.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "TestSupport.h"

namespace {

using zemtest::TempDir;
using zemtest::WriteFileText;

TEST(ReadTextFileLine, LineEndsLimitsAndFFEnd)
{
    TempDir dir;
    std::string path = dir / "lines.txt";
    // The literal is split around the 0xFF byte because a hex escape takes in every hex digit
    // after it, so "\xFFef" would be read as one number.
    ASSERT_TRUE(WriteFileText(path, std::string("ab\r\n\ncd") + "\xFF" + "ef\nabcdefgh\n"));
    FILE* f = fopen(path.c_str(), "r");
    ASSERT_NE(f, nullptr);
    char buf[8];
    // A size of 0 fails without consuming input: the next read still returns "ab".
    EXPECT_EQ(ReadTextFileLine(f, buf, 0), -1);
    EXPECT_EQ(ReadTextFileLine(f, buf, sizeof(buf)), 2);
    EXPECT_STREQ(buf, "ab");
    EXPECT_EQ(ReadTextFileLine(f, buf, sizeof(buf)), 0);  // empty line
    EXPECT_EQ(ReadTextFileLine(f, buf, sizeof(buf)), 2);  // 0xFF ends "cd"
    EXPECT_STREQ(buf, "cd");
    EXPECT_EQ(ReadTextFileLine(f, buf, sizeof(buf)), 2);
    EXPECT_STREQ(buf, "ef");
    EXPECT_EQ(ReadTextFileLine(f, buf, sizeof(buf)), -1);  // 8 characters reach the size
    fclose(f);
}

TEST(CTextFile, LoadsLinesAndStopsAtAnOverlongLine)
{
    TempDir dir;
    std::string path = dir / "settings.txt";
    std::string longLine(1024, 'x');
    ASSERT_TRUE(WriteFileText(path, "first\r\n\r\nthird\r\n" + longLine + "\nlost\n"));
    CTextFile file;
    file.Load(path.c_str());
    // "first", the empty line and "third" count. The 1024-character line is not stored and ends
    // the load, so "lost" is never reached.
    ASSERT_EQ(file.GetLineNum(), 3);
    char line[64];
    EXPECT_TRUE(file.GetLine(0, line, sizeof(line)));
    EXPECT_STREQ(line, "first");
    EXPECT_TRUE(file.GetLine(1, line, sizeof(line)));
    EXPECT_STREQ(line, "");
    EXPECT_FALSE(file.GetLine(3, line, sizeof(line)));
    EXPECT_FALSE(file.GetLine(-1, line, sizeof(line)));
    char small[3];
    // A buffer too small for the line still gives true: "third" is cut to two characters so that
    // the NUL fits in 3 bytes.
    EXPECT_TRUE(file.GetLine(2, small, sizeof(small)));
    EXPECT_STREQ(small, "th");

    // Loading again on the same object drops the earlier three lines, even when there is no file
    // to open.
    file.Load((dir / "missing.txt").c_str());
    EXPECT_EQ(file.GetLineNum(), 0);
}

TEST(CTextFile, KeyValueLookups)
{
    TempDir dir;
    std::string path = dir / "servers.txt";
    ASSERT_TRUE(WriteFileText(path, "name \"My Server\" 8080\n"
                                    "port abc\n"
                                    "port 55655\n"
                                    "name Other 0\n"
                                    "name Third 70000\n"
                                    "name Fourth\n"
                                    "lonely\n"));
    CTextFile file;
    file.Load(path.c_str());
    char value[64];
    int number = 0;
    // The key matches regardless of case, and the quoted words come back as one value without
    // their quotes. The last argument counts matching lines from 0, so 1 means the "name Other 0"
    // line.
    EXPECT_TRUE(file.GetValueNth("NAME", value, &number, sizeof(value), 0));
    EXPECT_STREQ(value, "My Server");
    EXPECT_EQ(number, 8080);
    EXPECT_FALSE(file.GetValueNth("name", value, &number, sizeof(value), 1));  // 0
    EXPECT_FALSE(file.GetValueNth("name", value, &number, sizeof(value), 2));  // 70000
    EXPECT_FALSE(file.GetValueNth("name", value, &number, sizeof(value), 3));  // no third word
    EXPECT_FALSE(file.GetValueNth("name", value, &number, sizeof(value), 4));  // no such line
    EXPECT_TRUE(file.GetValue("Name", value, sizeof(value)));
    EXPECT_STREQ(value, "My Server");
    int port = 0;
    EXPECT_TRUE(file.GetValueInt("port", &port));  // the first line whose value reads
    EXPECT_EQ(port, 55655);
    EXPECT_FALSE(file.GetValue("lonely", value, sizeof(value)));
    EXPECT_FALSE(file.GetValue("absent", value, sizeof(value)));
    EXPECT_FALSE(file.GetValueInt("lonely", &port));
}

}  // namespace
