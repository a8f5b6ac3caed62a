/*
 * Reads a whole 64-bit little-endian ELF file into memory and records each section's name, type,
 * link, info, offset, size and alignment. Later lookups turn a recorded section back into a view
 * of the stored bytes, checking its bounds each time. symbols decodes the symbol table through its
 * linked string table, notes walks a note section, and unwind_starts matches each FDE in .eh_frame
 * to its relocation and symbol to find the section and offset where a function begins. Returned
 * views point into the object's own buffer.
 */
#include "elf_object.hpp"

#include <elf.h>
#include <fmt/format.h>

#include <cstring>
#include <fstream>
#include <sstream>
#include <unordered_map>

namespace sf::lazy::test {
namespace {

// A record of type T at `offset`, if the bytes hold one there.
template <typename T>
std::expected<T, std::string> record_at(std::string_view bytes, std::uint64_t offset) {
    // Compares the offset with the size before subtracting, so offset plus sizeof(T) cannot
    // overflow: with 10 bytes, offset 8 and a 4-byte T, only 2 bytes remain and the read fails.
    if (offset > bytes.size() || bytes.size() - offset < sizeof(T)) {
        return std::unexpected(fmt::format("truncated at {}", offset));
    }
    T value;
    // Copying avoids unaligned reads from the byte buffer; T must be trivially copyable.
    std::memcpy(&value, bytes.data() + offset, sizeof(T));
    return value;
}

// Rounds up to a multiple: 13 with alignment 4 gives 16, and 16 stays 16; the alignment must not
// be zero.
std::uint64_t align_up(std::uint64_t value, std::uint64_t alignment) {
    return (value + alignment - 1) / alignment * alignment;
}

}  // namespace

std::expected<ElfObject, std::string> ElfObject::read(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::unexpected(fmt::format("cannot open {}", path.string()));
    std::ostringstream content;
    content << in.rdbuf();
    ElfObject object;
    object.bytes_ = std::move(content).str();
    // Sections keep offsets rather than views, so nothing dangles when the object is moved out on
    // return.
    const std::string_view bytes = object.bytes_;

    const auto header = record_at<Elf64_Ehdr>(bytes, 0);
    // Only magic, class, byte order and the section-header entry size are checked; the
    // architecture and file type are not.
    if (!header || std::memcmp(header->e_ident, ELFMAG, SELFMAG) != 0 || header->e_ident[EI_CLASS] != ELFCLASS64 ||
        header->e_ident[EI_DATA] != ELFDATA2LSB || header->e_shentsize != sizeof(Elf64_Shdr)) {
        return std::unexpected(fmt::format("{} is not a 64-bit little-endian ELF file", path.string()));
    }
    std::vector<Elf64_Shdr> headers;
    // Each section header must lie wholly inside the file, or reading stops with that header's
    // index.
    for (std::uint16_t i = 0; i < header->e_shnum; ++i) {
        const auto section = record_at<Elf64_Shdr>(bytes, header->e_shoff + std::uint64_t{i} * sizeof(Elf64_Shdr));
        if (!section)
            return std::unexpected(fmt::format("{}: section header {}: {}", path.string(), i, section.error()));
        headers.push_back(*section);
    }
    if (header->e_shstrndx >= headers.size())
        return std::unexpected(fmt::format("{}: no section names", path.string()));
    const Elf64_Shdr& names = headers[header->e_shstrndx];
    for (const Elf64_Shdr& section : headers) {
        // A name offset must fall inside the names section, and that section inside the file; a
        // name runs to its first NUL or to the end of the names.
        if (section.sh_name >= names.sh_size || names.sh_offset + names.sh_size > bytes.size()) {
            return std::unexpected(fmt::format("{}: a section name lies outside the names", path.string()));
        }
        const std::string_view all_names = bytes.substr(names.sh_offset, names.sh_size);
        const std::string_view name = all_names.substr(section.sh_name);
        object.sections_.push_back({std::string(name.substr(0, name.find('\0'))), section.sh_type, section.sh_link,
                                    section.sh_info, section.sh_offset, section.sh_size, section.sh_addralign});
    }
    return object;
}

std::expected<std::string_view, std::string> ElfObject::bytes_of(const Section& section) const {
    // A no-bits section takes no file space, so it yields an empty view whatever its size.
    if (section.type == SHT_NOBITS) return std::string_view();
    if (section.offset > bytes_.size() || bytes_.size() - section.offset < section.size) {
        return std::unexpected(fmt::format("section {} lies outside the file", section.name));
    }
    return std::string_view(bytes_).substr(section.offset, section.size);
}

std::expected<const ElfObject::Section*, std::string> ElfObject::find(std::string_view name) const {
    for (const Section& section : sections_) {
        // The first section with the name is returned, so a later duplicate is never found.
        if (section.name == name) return &section;
    }
    return std::unexpected(fmt::format("no section {}", name));
}

std::expected<std::string_view, std::string> ElfObject::section(std::string_view name) const {
    const auto found = find(name);
    if (!found) return std::unexpected(found.error());
    return bytes_of(**found);
}

std::expected<std::vector<ElfSymbol>, std::string> ElfObject::symbols() const {
    const Section* table = nullptr;
    // Without a break the last symbol table wins when there are several.
    for (const Section& section : sections_) {
        if (section.type == SHT_SYMTAB) table = &section;
    }
    if (!table) return std::unexpected("no symbol table");
    if (table->link >= sections_.size()) return std::unexpected("the symbol table names no string table");
    const auto entries = bytes_of(*table);
    const auto strings = bytes_of(sections_[table->link]);
    if (!entries) return std::unexpected(entries.error());
    if (!strings) return std::unexpected(strings.error());
    std::vector<ElfSymbol> symbols;
    // Bytes after the last whole entry are ignored; the loop bound makes each dereference safe.
    for (std::uint64_t offset = 0; offset + sizeof(Elf64_Sym) <= entries->size(); offset += sizeof(Elf64_Sym)) {
        const Elf64_Sym symbol = *record_at<Elf64_Sym>(*entries, offset);
        if (symbol.st_name >= strings->size()) return std::unexpected("a symbol's name lies outside the strings");
        const std::string_view name = strings->substr(symbol.st_name);
        symbols.push_back({std::string(name.substr(0, name.find('\0'))), symbol.st_shndx, symbol.st_value,
                           static_cast<unsigned char>(ELF64_ST_TYPE(symbol.st_info)),
                           static_cast<unsigned char>(ELF64_ST_BIND(symbol.st_info))});
    }
    return symbols;
}

std::expected<std::vector<ElfNote>, std::string> ElfObject::notes(std::string_view section_name) const {
    const auto section = find(section_name);
    if (!section) return std::unexpected(section.error());
    const auto bytes = bytes_of(**section);
    if (!bytes) return std::unexpected(bytes.error());
    // Names and descriptions are padded to the section's alignment (8 for GNU properties).
    const std::uint64_t alignment = (*section)->align == 8 ? 8 : 4;
    std::vector<ElfNote> notes;
    std::uint64_t offset = 0;
    while (offset < bytes->size()) {
        const auto header = record_at<Elf64_Nhdr>(*bytes, offset);
        if (!header) return std::unexpected(fmt::format("{}: {}", section_name, header.error()));
        const std::uint64_t name_at = offset + sizeof(Elf64_Nhdr);
        // For a name size of 4 at offset 0, the name starts at 12 and the description at 16; a
        // 16-byte description ends the note at 32.
        const std::uint64_t description_at = align_up(name_at + header->n_namesz, alignment);
        const std::uint64_t end = align_up(description_at + header->n_descsz, alignment);
        // Only the unpadded description must fit; if the padding runs past the section, offset
        // then exceeds the size and the loop ends.
        if (description_at + header->n_descsz > bytes->size()) {
            return std::unexpected(fmt::format("{}: a note runs past the section", section_name));
        }
        const std::string_view owner = bytes->substr(name_at, header->n_namesz);
        notes.push_back({std::string(owner.substr(0, owner.find('\0'))), header->n_type,
                         std::string(bytes->substr(description_at, header->n_descsz))});
        offset = end;
    }
    return notes;
}

std::expected<std::vector<SectionOffset>, std::string> ElfObject::unwind_starts() const {
    const auto frames = find(".eh_frame");
    if (!frames) return std::unexpected(frames.error());
    const auto frame_bytes = bytes_of(**frames);
    if (!frame_bytes) return std::unexpected(frame_bytes.error());
    // The section's index in sections_, compared with each relocation section's info field; the
    // last match wins.
    const std::uint64_t frames_index = static_cast<std::uint64_t>(*frames - sections_.data());
    const Section* relocations = nullptr;
    for (const Section& section : sections_) {
        if (section.type == SHT_RELA && section.info == frames_index) relocations = &section;
    }
    if (!relocations) return std::unexpected("no relocations of .eh_frame (not a relocatable object?)");
    const auto relocation_bytes = bytes_of(*relocations);
    if (!relocation_bytes) return std::unexpected(relocation_bytes.error());
    const auto all_symbols = symbols();
    if (!all_symbols) return std::unexpected(all_symbols.error());

    // Keyed by offset within .eh_frame; emplace keeps the first relocation when offsets repeat.
    std::unordered_map<std::uint64_t, Elf64_Rela> relocation_at;
    for (std::uint64_t at = 0; at + sizeof(Elf64_Rela) <= relocation_bytes->size(); at += sizeof(Elf64_Rela)) {
        const Elf64_Rela relocation = *record_at<Elf64_Rela>(*relocation_bytes, at);
        relocation_at.emplace(relocation.r_offset, relocation);
    }
    std::vector<SectionOffset> starts;
    std::uint64_t offset = 0;
    // Each record needs 8 bytes for its length and CIE pointer; a shorter tail is ignored.
    while (offset + 8 <= frame_bytes->size()) {
        const std::uint32_t length = *record_at<std::uint32_t>(*frame_bytes, offset);
        if (length == 0) break;
        if (length == 0xffffffff) return std::unexpected("64-bit .eh_frame records are not read here");
        const std::uint32_t cie_pointer = *record_at<std::uint32_t>(*frame_bytes, offset + 4);
        // A zero CIE pointer marks a CIE, which names no function and is skipped.
        if (cie_pointer != 0) {
            // An FDE: its initial location, 8 bytes in, is a PC-relative word the linker fills
            // in from the relocation at that place, whose symbol and addend name the function.
            const auto relocation = relocation_at.find(offset + 8);
            if (relocation == relocation_at.end()) {
                return std::unexpected(fmt::format("the FDE at {} has no relocated initial location", offset));
            }
            const std::uint64_t symbol = ELF64_R_SYM(relocation->second.r_info);
            if (symbol >= all_symbols->size()) return std::unexpected("a relocation names no symbol");
            const ElfSymbol& target = (*all_symbols)[symbol];
            // The addend is cast to unsigned, so a negative addend wraps and the sum is the value
            // plus the addend modulo 2 to the 64.
            starts.push_back({target.section, target.value + static_cast<std::uint64_t>(relocation->second.r_addend)});
        }
        // The length excludes its own 4-byte field: a length of 20 at offset 0 puts the next
        // record at 24.
        offset += 4 + std::uint64_t{length};
    }
    return starts;
}

}  // namespace sf::lazy::test
