// The firmware builder: table layout, entry points, and the memory the device reads.
#include <gtest/gtest.h>

#include "kxplat/winerror.h"
#include "machine/smbios.h"
#include "smbios_scan.h"

namespace {

using kxplat::sim::EntryPoint;
using kxplat::sim::Firmware;
using kxplat::sim::FirmwareImage;
using kxplat::sim::SmbiosStructure;
using kxplat::sim::SmbiosTable;

using Bytes = std::vector<uint8_t>;

SmbiosStructure Structure(uint8_t type, uint16_t handle, Bytes data, std::vector<std::string> strings = {})
{
    SmbiosStructure s;
    s.type = type;
    s.handle = handle;
    s.data = std::move(data);
    s.strings = std::move(strings);
    return s;
}

Bytes BiosArea(const FirmwareImage& image)
{
    Bytes area(kxplat::sim::kBiosAreaSize);
    EXPECT_EQ(image.Read(kxplat::sim::kBiosAreaBase, area.data(), kxplat::sim::kBiosAreaSize), 0u);
    return area;
}

TEST(SmbiosTable, StructuresAreHeaderDataAndStringSet)
{
    SmbiosTable table;
    std::string error;
    ASSERT_TRUE(kxplat::sim::BuildTable(
        {Structure(39, 0x2701, {0x01, 0x02}, {"A", "BC"}), Structure(127, 0x7F00, {})}, &table, &error));
    EXPECT_EQ(table.bytes, (Bytes{39, 6, 0x01, 0x27, 0x01, 0x02, 'A', 0, 'B', 'C', 0, 0,  // strings, then NUL
                                  127, 4, 0x00, 0x7F, 0, 0}));                          // no strings: two NULs
    EXPECT_EQ(table.count, 2);
    EXPECT_EQ(table.largestStructure, 12);

    auto walked = kxtest::WalkTable(table.bytes);
    ASSERT_EQ(walked.size(), 2u);
    EXPECT_EQ(walked[0].strings, (std::vector<std::string>{"A", "BC"}));
    EXPECT_TRUE(walked[1].strings.empty());
}

TEST(SmbiosTable, LengthByteOverrideAndLimits)
{
    SmbiosTable table;
    std::string error;
    SmbiosStructure odd = Structure(39, 1, Bytes(12, 0xAA));
    odd.lengthByte = 10;  // claims less than it holds: a reader sees 6 data bytes and a broken string set
    ASSERT_TRUE(kxplat::sim::BuildTable({odd}, &table, &error));
    EXPECT_EQ(table.bytes[1], 10);
    EXPECT_EQ(table.bytes.size(), 4u + 12 + 2);

    EXPECT_TRUE(kxplat::sim::BuildTable({Structure(1, 2, Bytes(251))}, &table, &error));
    EXPECT_FALSE(kxplat::sim::BuildTable({Structure(1, 2, Bytes(252))}, &table, &error));
    EXPECT_NE(error.find("0x0002"), std::string::npos) << error;

    std::vector<SmbiosStructure> many(300, Structure(1, 0, Bytes(220)));
    EXPECT_FALSE(kxplat::sim::BuildTable(many, &table, &error));
    EXPECT_NE(error.find("65535"), std::string::npos) << error;
}

TEST(SmbiosEntryPoint, FieldsAndChecksums)
{
    SmbiosTable table;
    std::string error;
    ASSERT_TRUE(kxplat::sim::BuildTable({Structure(0, 0, Bytes(20), {"x"}), Structure(127, 1, {})}, &table, &error));
    auto ep = kxplat::sim::BuildEntryPoint(EntryPoint{0, 2, 7, false}, table, 0x000E0000);

    EXPECT_EQ(std::string(ep.begin(), ep.begin() + 4), "_SM_");
    EXPECT_EQ(ep[0x05], 0x1F);
    EXPECT_EQ(ep[0x06], 2);
    EXPECT_EQ(ep[0x07], 7);
    EXPECT_EQ(kxtest::Word(&ep[0x08]), 4 + 20 + 3);
    EXPECT_EQ(std::string(ep.begin() + 0x10, ep.begin() + 0x15), "_DMI_");
    EXPECT_EQ(kxtest::Word(&ep[0x16]), table.bytes.size());
    EXPECT_EQ(kxtest::Dword(&ep[0x18]), 0x000E0000u);
    EXPECT_EQ(kxtest::Word(&ep[0x1C]), 2);
    EXPECT_EQ(ep[0x1E], 0x27);
    uint8_t all = 0, intermediate = 0;
    for (size_t i = 0; i < ep.size(); ++i)
        all = static_cast<uint8_t>(all + ep[i]);
    for (size_t i = 0x10; i < 0x1F; ++i)
        intermediate = static_cast<uint8_t>(intermediate + ep[i]);
    EXPECT_EQ(all, 0);
    EXPECT_EQ(intermediate, 0);

    auto broken = kxplat::sim::BuildEntryPoint(EntryPoint{0, 2, 7, true}, table, 0x000E0000);
    uint8_t sum = 0;
    for (uint8_t b : broken)
        sum = static_cast<uint8_t>(sum + b);
    EXPECT_EQ(sum, 1);
}

// Which entry point a scan of the BIOS area finds, by what the area holds.
TEST(SmbiosEntryPoint, ScanFindsTheFirstValidOne)
{
    struct Case {
        const char* what;
        std::vector<EntryPoint> entryPoints;
        std::optional<uint32_t> found;
    } cases[] = {
        {"one valid", {{0x800, 2, 7, false}}, 0x800},
        {"bad checksum at 16, valid at 2048", {{16, 2, 7, true}, {2048, 2, 7, false}}, 2048},
        {"version 2.0 skipped", {{0x100, 2, 0, false}, {0x200, 2, 1, false}}, 0x200},
        {"version 3.0 passes", {{0x100, 3, 0, false}}, 0x100},
        {"not on a 16-byte boundary", {{0x808, 2, 7, false}}, std::nullopt},
        {"only a broken one", {{0x800, 2, 7, true}}, std::nullopt},
        {"at the very end", {{0x10000 - 0x20, 2, 7, false}}, 0x10000 - 0x20},
    };
    for (const Case& c : cases) {
        Firmware firmware;
        firmware.structures = {Structure(127, 0, {})};
        firmware.entryPoints = c.entryPoints;
        FirmwareImage image;
        std::string error;
        ASSERT_TRUE(FirmwareImage::Build(firmware, &image, &error)) << c.what << ": " << error;
        EXPECT_EQ(kxtest::FindEntryPoint(BiosArea(image)), c.found) << c.what;
    }
}

TEST(FirmwareImage, HoldsTheTableWhereTheEntryPointSays)
{
    Firmware firmware;
    firmware.structures = {Structure(39, 0x2700, Bytes(18, 7), {"PSU", "PN-1"}), Structure(127, 0x7F00, {})};
    firmware.entryPoints = {EntryPoint{}};
    FirmwareImage image;
    std::string error;
    ASSERT_TRUE(FirmwareImage::Build(firmware, &image, &error)) << error;

    Bytes area = BiosArea(image);
    auto at = kxtest::FindEntryPoint(area);
    ASSERT_TRUE(at);
    uint32_t address = kxtest::Dword(&area[*at + 0x18]);
    Bytes table(kxtest::Word(&area[*at + 0x16]));
    ASSERT_EQ(image.Read(address, table.data(), static_cast<uint32_t>(table.size())), 0u);
    EXPECT_EQ(table, image.Table().bytes);
}

TEST(FirmwareImage, ReadsOutsideTheFirstMegabyteFail)
{
    Firmware firmware;
    firmware.entryPoints = {EntryPoint{}};
    FirmwareImage image;
    std::string error;
    ASSERT_TRUE(FirmwareImage::Build(firmware, &image, &error));
    uint8_t buffer[32];
    EXPECT_EQ(image.Read(0, buffer, sizeof buffer), 0u);
    EXPECT_EQ(image.Read(0xFFFE0, buffer, 32), 0u);
    EXPECT_EQ(image.Read(0xFFFE1, buffer, 32), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(image.Read(0x100000, buffer, 1), ERROR_INVALID_ADDRESS);
    EXPECT_EQ(image.Read(0xFFFFFFFF, buffer, 2), ERROR_INVALID_ADDRESS);
}

TEST(FirmwareImage, EntryPointMustFitTheBiosArea)
{
    Firmware firmware;
    firmware.entryPoints = {EntryPoint{0x10000 - 0x1E, 2, 7, false}};
    FirmwareImage image;
    std::string error;
    EXPECT_FALSE(FirmwareImage::Build(firmware, &image, &error));
    EXPECT_NE(error.find("entry point"), std::string::npos) << error;
}

}  // namespace
