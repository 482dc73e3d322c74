// make_provider_mof IN OUT: writes the library's MOF, the served classes of IN followed by one
// provider registration per provider the library serves (providers.h), each named after its
// provider class without the leading "C" and bound to its CLSID, so that the registrations
// and the object map can never disagree.
#include <fstream>
#include <iostream>
#include <sstream>
#include <string>

#include "kxplat/com.h"
#include "providers.h"

namespace {

std::string Narrow(std::u16string_view text)
{
    return std::string(text.begin(), text.end());  // the class table is ASCII
}

std::string GuidText(const GUID& g)
{
    WCHAR text[39];
    StringFromGUID2(g, text, 39);
    return Narrow(text);
}

template <class Provider>
std::string Registration()
{
    const ClassRow& row = Provider::Description::kRow;
    const std::string name = Narrow(row.providerClass).substr(1);
    return "\ninstance of __Win32Provider as $" + name + "\n{\n    Name = \"" + name + "\";\n    CLSID = \"" +
           GuidText(row.clsid) + "\";\n    HostingModel = \"LocalSystemHost\";\n};\n\n" +
           "instance of __InstanceProviderRegistration\n{\n    Provider = $" + name +
           ";\n    SupportsGet = TRUE;\n    SupportsPut = " + (Provider::kWritable ? "TRUE" : "FALSE") +
           ";\n    SupportsDelete = FALSE;\n    SupportsEnumeration = TRUE;\n};\n";
}

template <class... Provider>
std::string Registrations(ProviderList<Provider...>*)
{
    return (std::string() + ... + Registration<Provider>());
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 3) {
        std::cerr << "usage: make_provider_mof IN OUT\n";
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    std::ostringstream classes;
    classes << in.rdbuf();
    if (!in) {
        std::cerr << "make_provider_mof: cannot read " << argv[1] << "\n";
        return 1;
    }
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out << classes.str() << "\n// ---- Provider registrations (written by make_provider_mof from the class table) ----\n"
        << Registrations(static_cast<KxProviders*>(nullptr));
    if (!out.flush()) {
        std::cerr << "make_provider_mof: cannot write " << argv[2] << "\n";
        return 1;
    }
    return 0;
}
