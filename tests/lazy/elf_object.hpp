#pragma once
// The few parts of an ELF file the tests of the generated entry points look at: sections by
// name, the symbol table, notes, and where the functions that .eh_frame describes begin.

#include <cstdint>
#include <expected>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace sf::lazy::test {

struct ElfSymbol {
    std::string name;
    std::uint16_t section = 0;
    std::uint64_t value = 0;
    unsigned char type = 0;     // STT_*
    unsigned char binding = 0;  // STB_*
};

struct ElfNote {
    std::string owner;
    std::uint32_t type = 0;
    std::string description;  // the raw bytes
};

// A place in a section of an object file.
struct SectionOffset {
    std::uint16_t section = 0;
    std::uint64_t offset = 0;
    bool operator==(const SectionOffset&) const = default;
    auto operator<=>(const SectionOffset&) const = default;
};

class ElfObject {
public:
    // Reads a 64-bit little-endian ELF file whole; an error text when it is not one.
    static std::expected<ElfObject, std::string> read(const std::filesystem::path& path);

    std::expected<std::string_view, std::string> section(std::string_view name) const;
    std::expected<std::vector<ElfSymbol>, std::string> symbols() const;
    std::expected<std::vector<ElfNote>, std::string> notes(std::string_view section_name) const;
    // In a relocatable object: where each FDE of .eh_frame begins, from the relocation of its
    // initial location.
    std::expected<std::vector<SectionOffset>, std::string> unwind_starts() const;

private:
    struct Section {
        std::string name;
        std::uint32_t type = 0;
        std::uint32_t link = 0;
        std::uint32_t info = 0;
        std::uint64_t offset = 0;
        std::uint64_t size = 0;
        std::uint64_t align = 0;
    };

    std::expected<std::string_view, std::string> bytes_of(const Section& section) const;
    std::expected<const Section*, std::string> find(std::string_view name) const;

    std::string bytes_;
    std::vector<Section> sections_;
};

}  // namespace sf::lazy::test
