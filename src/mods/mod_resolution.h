// The resolved plan: which package versions are in force, every byte write of
// the main executable and the disc, disc overlays, the derived disc, plugins in
// activation order, resources with their chosen paths and loaded media, and the
// lines that say what went wrong. A plain value; a default plan (ok false,
// everything empty) means "no mods" to every consumer.
#pragma once
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>
#include "mods/mod_package.h"

namespace TrelvanV4 {

struct ModResolution {
    struct Write {
        struct Field {
            uint64_t offset = 0;         // from `address`
            std::vector<uint8_t> bytes;  // never empty
        };
        ModPatchTarget target = MOD_PATCH_MAIN_EXE;
        uint64_t address = 0;  // guest address, or byte position in the target's sector space
        std::vector<uint8_t> expected;     // the guard; never empty
        std::vector<uint8_t> replacement;  // whole write: same length as the guard
        std::vector<Field> fields;         // sparse write: sorted, disjoint, inside the guard
        std::string package_id;
        std::string feature_id;
    };

    struct Overlay {
        ModPatchTarget target = MOD_PATCH_DISC_RAW;
        uint64_t address = 0;
        std::vector<uint8_t> data;
        std::string sha256;
        std::string expected_sha256;  // empty: the replaced bytes are not checked
        std::string package_id;
        std::string feature_id;
    };

    struct DerivedDisc {
        std::string kind;
        std::filesystem::path patch;
        std::string patch_sha256;
        uint64_t output_size = 0;
        std::string output_sha256;
        std::string package_id;
    };

    struct Plugin {
        std::string id;
        std::string package_id;
        std::string feature_id;
    };

    struct Resource {
        std::string package_id;
        std::string feature_id;
        std::string resource_id;
        std::string path;
        std::string format;
        std::string sha256;
        // Verified media bytes, shared by every copy of the plan (never copied
        // byte for byte); null when the resource is not verified media.
        std::shared_ptr<const std::vector<uint8_t>> data;
    };

    struct Diagnostic {
        std::string message;
        std::string resource;
        std::string package_id;
        std::string feature_id;
        std::string related_package_id;
        std::string related_feature_id;
    };

    struct ImplicitFeature {
        std::string package_id;
        std::string feature_id;
        std::string required_by_package_id;
        std::string required_by_feature_id;
    };

    bool ok = false;          // exactly when `errors` is empty once resolution finished
    std::string fingerprint;  // 64 lowercase hex digits; empty when not ok
    // Not owned: versions in force, dependencies first. Valid while the
    // catalogue that holds them is not rescanned.
    std::vector<const ModPackage*> packages;
    std::vector<Write> writes;
    std::vector<Overlay> overlays;
    std::vector<DerivedDisc> derived_discs;
    std::vector<Plugin> plugins;
    std::vector<Resource> resources;
    std::vector<Diagnostic> diagnostics;
    std::vector<ImplicitFeature> implicit_features;
    std::map<std::string, ModSelection> selections;  // filled only in an ok plan
    std::vector<std::string> errors;
};

}  // namespace TrelvanV4
