// Benchmark and reference runner for the similarity ratio.
//
//   similarity --print FILE                 the ratio of every pair, one per line, 17 digits
//   similarity --time FILE                  pairs per second over the whole file
//   similarity --make-pairs N FILE [SEED]   write N generated bag-name pairs
//   similarity --threshold [BAGS CATALOGUE THRESHOLD [SEED]]
//                                           every generated bag name (2,000) against every
//                                           catalogue name (20,000) at 0.6, with the bounds and
//                                           exhaustively; all must find the same pairs
//
// A pairs file holds one JSON array [a, b] per line.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <iostream>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/similarity.h"
#include "bench/generate_data.h"

namespace {

using Clock = std::chrono::steady_clock;
using Pairs = std::vector<std::pair<std::string, std::string>>;

double seconds_since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

// Processor time of this (single-threaded) program: on a shared machine the wall time also
// counts the time others ran, the processor time does not.
double cpu_seconds() {
    return static_cast<double>(std::clock()) / CLOCKS_PER_SEC;
}

bool read_pairs(const char* path, Pairs& pairs) {
    std::ifstream in(path);
    if (!in) {
        std::cerr << "cannot read " << path << "\n";
        return false;
    }
    std::string line;
    std::size_t number = 0;
    while (std::getline(in, line)) {
        ++number;
        if (line.empty()) continue;
        try {
            auto j = nlohmann::json::parse(line);
            if (!j.is_array() || j.size() != 2 || !j[0].is_string() || !j[1].is_string())
                throw std::runtime_error("not an array of two texts");
            pairs.emplace_back(j[0].get<std::string>(), j[1].get<std::string>());
        } catch (const std::exception& e) {
            std::cerr << path << ":" << number << ": " << e.what() << "\n";
            return false;
        }
    }
    return true;
}

int print_ratios(const char* path) {
    Pairs pairs;
    if (!read_pairs(path, pairs)) return 1;
    for (const auto& [a, b] : pairs) std::printf("%.17g\n", base::similarity_ratio(a, b));
    return 0;
}

// Whole passes over the file until at least two seconds have gone by (and at least three
// passes); the median pass is reported, as the machine is shared and single passes jitter.
int time_ratios(const char* path) {
    Pairs pairs;
    if (!read_pairs(path, pairs)) return 1;
    if (pairs.empty()) {
        std::cerr << "no pairs in " << path << "\n";
        return 1;
    }
    std::vector<double> rates;
    double checksum = 0;
    const auto start = Clock::now();
    while (rates.size() < 3 || seconds_since(start) < 2.0) {
        const auto pass = Clock::now();
        for (const auto& [a, b] : pairs) checksum += base::similarity_ratio(a, b);
        rates.push_back(static_cast<double>(pairs.size()) / seconds_since(pass));
    }
    std::sort(rates.begin(), rates.end());
    std::fprintf(stderr, "%zu pairs, %zu passes, checksum %.6f\n", pairs.size(), rates.size(),
                 checksum / static_cast<double>(rates.size()));
    std::printf("%.0f pairs/s\n", rates[rates.size() / 2]);
    return 0;
}

// Pairs as matching meets them: a bag name against the catalogue name of its own design
// (similar), or against the name of some other catalogue entry (mostly dissimilar).
int make_pairs(std::size_t n, const char* path, std::uint64_t seed) {
    std::ofstream out(path);
    if (!out) {
        std::cerr << "cannot write " << path << "\n";
        return 1;
    }
    bench::Random random(seed);
    for (std::size_t i = 0; i < n; ++i) {
        bench::GeneratedBag bag = bench::generate_bag(i, seed);
        std::size_t design = bag.design >= 0 && random.chance(0.5)
                                 ? static_cast<std::size_t>(bag.design)
                                 : random.below(20000);
        std::string other = bench::generate_catalogue_entry(design, seed).bag_name;
        out << nlohmann::json::array({bag.bag_name, other}).dump() << '\n';
    }
    return out.good() ? 0 : 1;
}

// Every generated bag name against every generated catalogue name: first with the bounds, as
// the program scores a collection against a catalogue (the whole lists at once, and one bag
// name at a time against the catalogue), then exhaustively, ratio by ratio. All three must
// give the same pairs with the same ratios.
int threshold_run(std::size_t bag_count, std::size_t entry_count, double threshold,
                  std::uint64_t seed) {
    std::vector<base::SimilarityText> bags, entries;
    for (const auto& bag : bench::generate_bags(bag_count, seed))
        bags.push_back(base::prepare_similarity_text(bag.bag_name));
    for (const auto& entry : bench::generate_catalogue(entry_count, seed))
        entries.push_back(base::prepare_similarity_text(entry.bag_name));

    const auto lists_start = Clock::now();
    const double lists_cpu_start = cpu_seconds();
    const std::vector<base::SimilarityPair> lists =
        base::similarity_pairs_at_least(bags, entries, threshold);
    const double lists_s = seconds_since(lists_start);
    const double lists_cpu = cpu_seconds() - lists_cpu_start;

    std::vector<base::SimilarityPair> one_by_one;
    const auto one_start = Clock::now();
    const double one_cpu_start = cpu_seconds();
    for (std::size_t i = 0; i < bags.size(); ++i)
        for (const base::SimilarityMatch& m :
             base::similarity_matches_at_least(bags[i], entries, threshold))
            one_by_one.push_back({i, m.index, m.ratio});
    const double one_s = seconds_since(one_start);
    const double one_cpu = cpu_seconds() - one_cpu_start;

    std::vector<base::SimilarityPair> exhaustive;
    const auto exhaustive_start = Clock::now();
    const double exhaustive_cpu_start = cpu_seconds();
    for (std::size_t i = 0; i < bags.size(); ++i)
        for (std::size_t j = 0; j < entries.size(); ++j) {
            const double r = base::similarity_ratio(bags[i], entries[j]);
            if (r >= threshold) exhaustive.push_back({i, j, r});
        }
    const double exhaustive_s = seconds_since(exhaustive_start);
    const double exhaustive_cpu = cpu_seconds() - exhaustive_cpu_start;

    auto same = [](const std::vector<base::SimilarityPair>& x,
                   const std::vector<base::SimilarityPair>& y) {
        return std::equal(x.begin(), x.end(), y.begin(), y.end(), [](const auto& p, const auto& q) {
            return p.first == q.first && p.second == q.second && p.ratio == q.ratio;
        });
    };
    const bool all_same = same(lists, exhaustive) && same(one_by_one, exhaustive);
    std::printf("bag names %zu, catalogue names %zu, pairs %zu, threshold %g\n", bag_count,
                entry_count, bag_count * entry_count, threshold);
    std::printf(
        "with bounds, list against list: %.3f s (processor %.3f s), %zu pairs at or above\n",
        lists_s, lists_cpu, lists.size());
    std::printf(
        "with bounds, one name at a time: %.3f s (processor %.3f s), %zu pairs at or above\n",
        one_s, one_cpu, one_by_one.size());
    std::printf("exhaustive: %.3f s (processor %.3f s), %zu pairs at or above\n", exhaustive_s,
                exhaustive_cpu, exhaustive.size());
    std::printf("same pairs and ratios: %s\n", all_same ? "yes" : "NO");
    return all_same ? 0 : 1;
}

int usage() {
    std::cerr << "usage: similarity --print FILE | --time FILE | --make-pairs N FILE [SEED]\n"
                 "                  | --threshold [BAGS CATALOGUE THRESHOLD [SEED]]\n";
    return 2;
}

bool parse_count(const char* text, std::size_t& out) {
    char* end = nullptr;
    unsigned long long v = std::strtoull(text, &end, 10);
    if (end == text || *end != '\0') return false;
    out = static_cast<std::size_t>(v);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return usage();
    const std::string mode = argv[1];
    if (mode == "--print" && argc == 3) return print_ratios(argv[2]);
    if (mode == "--time" && argc == 3) return time_ratios(argv[2]);
    if (mode == "--make-pairs" && (argc == 4 || argc == 5)) {
        std::size_t n = 0, seed = bench::kDefaultSeed;
        if (!parse_count(argv[2], n) || (argc == 5 && !parse_count(argv[4], seed))) return usage();
        return make_pairs(n, argv[3], seed);
    }
    if (mode == "--threshold" && (argc == 2 || argc == 5 || argc == 6)) {
        std::size_t bags = 2000, entries = 20000, seed = bench::kDefaultSeed;
        double threshold = 0.6;
        if (argc >= 5) {
            char* end = nullptr;
            threshold = std::strtod(argv[4], &end);
            if (!parse_count(argv[2], bags) || !parse_count(argv[3], entries) || *end != '\0')
                return usage();
        }
        if (argc == 6 && !parse_count(argv[5], seed)) return usage();
        return threshold_run(bags, entries, threshold, seed);
    }
    return usage();
}
