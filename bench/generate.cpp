// Writes generated bags or catalogue entries, one JSON object per line keyed by column name,
// for benchmarks and for filling collection or catalogue files by hand.
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>

#include "bench/generate_data.h"

namespace {

int usage() {
    std::cerr << "usage: generate bags|catalogue N [--seed S]\n"
                 "  one JSON object per line on standard output, keys named after the columns\n"
                 "  of the bags and catalog_bags tables\n";
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 3 && argc != 5) return usage();
    const std::string kind = argv[1];
    char* end = nullptr;
    const unsigned long long n = std::strtoull(argv[2], &end, 10);
    if (*end != '\0') return usage();
    std::uint64_t seed = bench::kDefaultSeed;
    if (argc == 5) {
        if (std::string(argv[3]) != "--seed") return usage();
        seed = std::strtoull(argv[4], &end, 10);
        if (*end != '\0') return usage();
    }
    if (kind == "bags") {
        for (std::size_t i = 0; i < n; ++i)
            std::cout << bench::to_json(bench::generate_bag(i, seed)).dump() << '\n';
    } else if (kind == "catalogue") {
        for (std::size_t i = 0; i < n; ++i)
            std::cout << bench::to_json(bench::generate_catalogue_entry(i, seed)).dump() << '\n';
    } else {
        return usage();
    }
    return std::cout.good() ? 0 : 1;
}
