// make_typelib OUT: writes the library's type-library description (TYPELIB 1) from the class
// table, one coclass per row in table order, so that the two can never disagree.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iostream>
#include <string>

#include "class_table.h"

namespace {

// The table's texts are ASCII; anything else would need an encoder this tool does not have.
std::string Narrow(std::u16string_view text)
{
    std::string out;
    for (char16_t c : text) {
        if (c < 0x20 || c > 0x7E) {
            std::cerr << "make_typelib: a non-ASCII text in the class table\n";
            std::exit(1);
        }
        out += static_cast<char>(c);
    }
    return out;
}

// A quoted string of the description: a '"' inside is written twice.
std::string Quoted(std::u16string_view text)
{
    std::string out = "\"";
    for (char c : Narrow(text))
        out += c == '"' ? std::string("\"\"") : std::string(1, c);
    return out + "\"";
}

std::string GuidText(const GUID& g)
{
    char text[40];
    std::snprintf(text, sizeof text, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}",
                  static_cast<unsigned>(g.Data1), g.Data2, g.Data3, g.Data4[0], g.Data4[1], g.Data4[2], g.Data4[3],
                  g.Data4[4], g.Data4[5], g.Data4[6], g.Data4[7]);
    return text;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) {
        std::cerr << "usage: make_typelib OUT\n";
        return 2;
    }
    std::string text = "kxtypelib 1\n"
                       "# Written by make_typelib from host/class_table.h.\n"
                       "library KXWmiSensor\n"
                       "uuid " + GuidText(kLibId) + "\n"
                       "version 1.0\n"
                       "lcid 1033\n"
                       "syskind win64\n"
                       "helpstring \"KXWmiSensor 1.0 Type Library\"\n"
                       "importlib stdole2.tlb\n";
    for (const ClassRow& row : kClassRows)
        text += "\ncoclass " + Narrow(row.providerClass) + "\nuuid " + GuidText(row.clsid) +
                "\nversion 1.0\nhelpstring " + Quoted(row.helpString) +
                "\nflags cancreate aggregatable\nimplements IUnknown default\n";
    std::ofstream out(argv[1], std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush()) {
        std::cerr << "make_typelib: cannot write " << argv[1] << "\n";
        return 1;
    }
    return 0;
}
