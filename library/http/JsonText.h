#pragma once
// The JSON replies of the web pages: one object, one member per line, every
// value a string, built in a growing text (a folder of any size fits).
//
//   {
//   "key" : "value",
//   "last" : "value"
//   }
//
// Every key and value is escaped per RFC 8259; '<', '>' and '&' are written
// as \u003c, \u003e and \u0026 as well (the same string once parsed), since
// the replies go out as text/html and a name with markup must not become
// markup when the reply itself is opened in a browser. Bytes that are not
// valid UTF-8 become U+FFFD, so that one odd file name cannot make a whole
// listing unreadable.

#include <cstdint>
#include <string>

class CJsonText {
public:
    CJsonText();
    void Add(const char* key, const char* value);
    void Add(const char* key, const std::string& value) { Add(key, value.c_str()); }
    void AddInt(const char* key, int64_t value);
    // Seconds with six decimals ("%lf").
    void AddSeconds(const char* key, double seconds);
    // The finished text; the object takes no more members afterwards.
    const std::string& Finish();

    // The escaped form of a text, without quotes.
    static void AppendEscaped(std::string& out, const char* text);

private:
    std::string m_Text;
    int m_Members = 0;
    bool m_Finished = false;
};
