// The small shared rules of the mod package model: identifiers, hash texts,
// web links, channel names and value encodings.
#include "mods/mod_package.h"

#include <filesystem>
#include <system_error>

namespace TrelvanV4 {

// Stateless lookups and checks over the package records: no function here changes a record or
// keeps anything between calls, so they can be called in any order. Two build on others:
// mod_resource_path_present asks mod_resource_is_folder which kind of object to demand, and
// valid_media_identity leaves the hash text to valid_lower_sha256.
int mod_value_encoding_width(ModValueEncoding encoding) {
    switch (encoding) {
    case MOD_ENCODING_U8: return 1;
    case MOD_ENCODING_U16LE: return 2;
    case MOD_ENCODING_U32LE: return 4;
    // Two 4-byte instructions with 16 bits of the value in each, so the bytes spanned are twice
    // the 4 the value itself needs.
    case MOD_ENCODING_MIPS_LUI_ORI_U32: return 8;
    }
    // Reached only by a number outside the enumerators, such as one cast from an integer.
    return 0;
}

uint64_t mod_value_encoding_max(ModValueEncoding encoding) {
    switch (encoding) {
    case MOD_ENCODING_U8: return 0xFF;
    case MOD_ENCODING_U16LE: return 0xFFFF;
    case MOD_ENCODING_U32LE:
    case MOD_ENCODING_MIPS_LUI_ORI_U32: return 0xFFFFFFFFu;
    }
    return 0;
}

bool mod_resource_is_folder(const ModResource& resource) {
    return resource.format == "directory" || resource.format == "folder";
}

bool mod_package_targets_game(const ModPackage& package, std::string_view game_id) {
    for (const ModTarget& target : package.targets)
        if (target.game_id == "*" || target.game_id == game_id) return true;
    // An empty target list ends here too: a package naming no target matches no game.
    return false;
}

bool mod_resource_path_present(const ModResource& resource, const std::string& path) {
    if (path.empty()) return false;
    std::error_code ec;
    // The error_code form reports a failed query without throwing, and one query serves both kind
    // tests below.
    const std::filesystem::file_status status = std::filesystem::status(path, ec);
    if (ec) return false;
    if (mod_resource_is_folder(resource)) return std::filesystem::is_directory(status);
    return std::filesystem::is_regular_file(status);
}

bool mod_is_legacy_package(const ModPackage& package) {
    // The flag matters as well as the count: an ordinary package may also have just one feature.
    return package.features.size() == 1 && package.features[0].legacy;
}

const char* mod_channel_name(ModChannel channel) {
    switch (channel) {
    case MOD_CHANNEL_EXPERIMENTAL: return "experimental";
    case MOD_CHANNEL_DEVELOPER: return "developer";
    default: return "stable";
    }
}

bool mod_channel_from_name(std::string_view text, ModChannel& out) {
    static constexpr struct {
        std::string_view name;
        ModChannel channel;
    } kNames[] = {
        {"stable", MOD_CHANNEL_STABLE},
        {"experimental", MOD_CHANNEL_EXPERIMENTAL},
        {"developer", MOD_CHANNEL_DEVELOPER},
    };
    for (const auto& row : kNames) {
        if (text == row.name) {
            out = row.channel;
            return true;
        }
    }
    return false;
}

bool valid_web_url(std::string_view text) {
    return text.starts_with("https://") || text.starts_with("http://");
}

bool valid_mod_id(std::string_view text) {
    if (text.empty() || text.size() > kModIdMaxBytes) return false;
    // front() and back() need the non-empty text ensured above. Inner dots are not limited, so
    // "a..b" passes while ".a" and "a." fail.
    if (text.front() == '.' || text.back() == '.') return false;
    for (unsigned char c : text) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' || c == '_';
        if (!ok) return false;
    }
    return true;
}

bool valid_lower_sha256(std::string_view text) {
    if (text.size() != 64) return false;
    for (unsigned char c : text) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

bool valid_media_identity(int64_t size, std::string_view sha256) {
    // Both ends are inclusive: 536870912 bytes (512 << 20) pass, one more fails, as do zero and
    // negative sizes.
    return size >= 1 && size <= kModMediaMaxBytes && valid_lower_sha256(sha256);
}

}  // namespace TrelvanV4
