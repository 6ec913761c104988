// SPDX-License-Identifier: GPL-3.0-or-later
// Build-time generator: reads the build's settings (key=value lines), scrambles every text under
// the constants key and writes the C++ table compiled into the program. Usage: INPUT OUTPUT.
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "common/settings_text.h"
#include "scramble/rc4.h"

namespace {

void WriteBytes(std::ostream& out, const std::string& name, const std::string& bytes)
{
    out << "const unsigned char " << name << "[] = {";
    for (size_t i = 0; i < bytes.size(); ++i) {
        out << (i % 16 == 0 ? "\n    " : " ") << static_cast<unsigned>(static_cast<unsigned char>(bytes[i]))
            << ",";
    }
    out << "\n    0};\n";
}

}  // namespace

int main(int argc, char** argv)
{
    using namespace orvale;
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s INPUT OUTPUT\n", argv[0]);
        return 2;
    }
    std::ifstream in(argv[1], std::ios::binary);
    if (!in) {
        std::fprintf(stderr, "%s: cannot read\n", argv[1]);
        return 1;
    }
    std::stringstream text;
    text << in.rdbuf();
    SettingValues values;
    if (auto error = ParseSettingsText(text.str(), argv[1], values)) {
        std::fprintf(stderr, "%s\n", error->c_str());
        return 1;
    }
    for (int i = 0; i < kSettingCount; ++i) {
        if (!values[static_cast<size_t>(i)]) {
            std::fprintf(stderr, "%s: setting '%s' missing\n", argv[1],
                         SettingKey(static_cast<Setting>(i)));
            return 1;
        }
    }
    const std::string key = *values[static_cast<size_t>(Setting::ConstantsKey)];

    std::ostringstream out;
    out << "// Generated from the build's settings by orvale-settings-gen. Do not edit.\n"
        << "#include \"common/settings_table.h\"\n\nnamespace orvale::builtin {\n\n";
    WriteBytes(out, "kConstantsKey", key);
    out << "const size_t kConstantsKeyLength = " << key.size() << ";\n\n";
    for (int i = 0; i < kSettingCount; ++i) {
        if (static_cast<Setting>(i) == Setting::ConstantsKey) {
            continue;
        }
        std::string bytes = *values[static_cast<size_t>(i)];
        Rc4Transform(reinterpret_cast<const uint8_t*>(key.data()), key.size(),
                     reinterpret_cast<uint8_t*>(bytes.data()), bytes.size());
        WriteBytes(out, "kValue" + std::to_string(i), bytes);
    }
    out << "\nconst ScrambledText kScrambled[kSettingCount] = {\n";
    for (int i = 0; i < kSettingCount; ++i) {
        if (static_cast<Setting>(i) == Setting::ConstantsKey) {
            out << "    {nullptr, 0},\n";
        } else {
            out << "    {kValue" << i << ", " << values[static_cast<size_t>(i)]->size() << "},\n";
        }
    }
    out << "};\n\n}  // namespace orvale::builtin\n";

    // Rewrite only when the content changes, so that an unchanged configuration rebuilds nothing.
    const std::string generated = out.str();
    std::ifstream old(argv[2], std::ios::binary);
    std::stringstream oldText;
    if (old) {
        oldText << old.rdbuf();
        if (oldText.str() == generated) {
            return 0;
        }
    }
    std::ofstream file(argv[2], std::ios::binary | std::ios::trunc);
    file << generated;
    return file ? 0 : 1;
}
