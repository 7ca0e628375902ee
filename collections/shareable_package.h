#pragma once
// Shareable collection packages: one .quorlin file (a ZIP archive) that carries a collection
// file together with the photos it refers to, so a collection moves to another computer whole.
//
// A package is outside input when it is imported: nothing in it is trusted. Its database must be
// a sound SQLite file, its member names never become paths except through the safe-path rule,
// and an imported photo never replaces a different file already in photos/. An import that
// fails leaves nothing behind.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/zip_archive.h"
#include "store/collections.h"
#include "store/outcome.h"

namespace quorlin {

namespace fs = std::filesystem;

struct PackageExport : base::Outcome {
    fs::path file;  // the package in output/shared_packages/
};

// Writes output/shared_packages/<name>_shareable_<YYYY-MM-DD_HH-MM-SS>.quorlin.
PackageExport export_shareable_package(const Collection& collection);

struct PackageImport : base::Outcome {
    std::string collection_name;  // the new collection, when imported
};

inline constexpr const char* kInvalidPackageMessage =
    "This file is not a valid Quorlin shareable collection package.";

// Imports a package as a new collection (never over an existing one) with its photos. Its
// database must hold nothing the program never makes (views, triggers); each photo must be a real
// JPEG, PNG or WebP picture of at most the upload size, checked before it is kept. Does not make
// it active.
PackageImport import_shareable_package(const std::string& upload_name, std::string_view content,
                                       const base::ZipLimits& limits = {});

}  // namespace quorlin
