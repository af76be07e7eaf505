/*
 * Builds the input files from numbered lines: an id seeds its own small generator, which rebuilds
 * the same word or log line whenever that id comes up, so repeats need no store of earlier lines.
 * A second generator with a fixed seed decides which ids are new and which repeat. The pipe kinds
 * instead list numbers in memory and print them. Output is gathered in chunks of about 1 MiB, and
 * a failed write or close is returned as false with an error text.
 */
#include "bench/Generate.h"

#include <cstdio>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

namespace qm::bench {

namespace {

std::uint64_t Mix(std::uint64_t x) {  // splitmix64 finalizer
    x += 0x9E3779B97F4A7C15ull;
    x = (x ^ (x >> 30)) * 0xBF58476D1CE4E5B9ull;
    x = (x ^ (x >> 27)) * 0x94D049BB133111EBull;
    return x ^ (x >> 31);
}

// A counter passed through Mix: each draw hashes the current state and adds one. Every draw moves
// the sequence on, so adding, removing or reordering draws changes all the data that follows.
class Rng {
  public:
    explicit Rng(std::uint64_t seed) : s_(seed) {}
    std::uint64_t Next() { return Mix(s_++); }
    // The result lies in 0 .. n-1, and n must not be zero because it is a divisor.
    std::uint32_t Below(std::uint32_t n) { return static_cast<std::uint32_t>(Next() % n); }

  private:
    std::uint64_t s_;
};

// Word number `id` (the same id always gives the same word).
void AppendWord(std::uint64_t id, std::string& out) {
    Rng r(Mix(id ^ 0x5EED0001ull));
    unsigned len = 8 + r.Below(5);
    bool utf8 = r.Below(100) == 0;
    // The last byte is left out so that a two-byte letter still fits: with len 8 the position is 0
    // to 6, and a letter at 6 fills bytes 6 and 7. The draw is made even when no such letter is
    // wanted.
    unsigned utf8At = r.Below(len - 1);
    static const char* const kLetters[] = {"\xC3\xA9", "\xC3\xBC", "\xC3\xB1", "\xC3\xA5"};
    for (unsigned i = 0; i < len; ++i) {
        if (utf8 && i == utf8At) {
            out += kLetters[r.Below(4)];
            ++i;  // a two-byte letter
        } else {
            out += static_cast<char>('a' + r.Below(26));
        }
    }
}

void AppendLogLine(std::uint64_t id, std::string& out) {
    Rng r(Mix(id ^ 0x5EED0002ull));
    static const char* const kLevels[] = {"INFO ", "WARN ", "ERROR", "DEBUG"};
    static const char* const kParts[] = {"scheduler", "http.server", "storage.cache",
                                         "auth",      "replicator",  "mailer"};
    static const char* const kTexts[] = {
        "request completed in %u ms for client %u.%u.%u.%u",
        "cache miss for key user:%u:profile, refilled from shard %u (%u bytes)",
        "connection reset by peer after %u retries; backing off %u ms",
        "job %u finished with status %u, next run scheduled in %u s",
        "token refreshed for session %u, expires in %u s"};
    char buf[256];
    int n = std::snprintf(
        buf, sizeof buf, "2024-06-%02u %02u:%02u:%02u.%03u [%s] %s: ", 1 + r.Below(28), r.Below(24),
        r.Below(60), r.Below(60), r.Below(1000), kLevels[r.Below(4)], kParts[r.Below(6)]);
    out.append(buf, static_cast<std::size_t>(n));
    const char* fmt = kTexts[r.Below(5)];
    // Some of the texts have fewer than five placeholders; printf formatting evaluates the surplus
    // arguments and ignores them.
    n = std::snprintf(buf, sizeof buf, fmt, r.Below(100000), r.Below(256), r.Below(256),
                      r.Below(256), r.Below(256));
    out.append(buf, static_cast<std::size_t>(n));
}

// The organ pipe's numbers for a file of `bytes` bytes (9 bytes a line), shuffled or not.
std::vector<std::uint32_t> PipeNumbers(std::uint64_t bytes, bool shuffled) {
    // Each number appears twice at 9 bytes a line, hence 18: for 180 bytes half is 10, giving 0 ..
    // 9 and 9 .. 0, 20 lines in all.
    const std::uint64_t half = bytes / 18;
    std::vector<std::uint32_t> v;
    v.reserve(half * 2);
    for (std::uint64_t i = 0; i < half; ++i)
        v.push_back(static_cast<std::uint32_t>(i));
    // The test runs before the decrement, so the unsigned counter goes from half-1 down to 0 and
    // the loop is skipped when half is 0.
    for (std::uint64_t i = half; i-- > 0;)
        v.push_back(static_cast<std::uint32_t>(i));
    if (shuffled) {
        Rng rng(20240613);
        // A Fisher-Yates shuffle: each place from the end swaps with a random place at or before
        // it, so the lines stay the same and only their order changes.
        for (std::size_t i = v.size(); i > 1; --i)
            std::swap(v[i - 1], v[rng.Next() % i]);
    }
    return v;
}

bool WritePipe(std::FILE* f, std::uint64_t bytes, bool shuffled) {
    const std::vector<std::uint32_t> numbers = PipeNumbers(bytes, shuffled);
    std::string chunk;
    char line[16];
    for (std::size_t i = 0; i < numbers.size(); ++i) {
        std::snprintf(line, sizeof line, "%08u\n", static_cast<unsigned>(numbers[i]));
        chunk += line;
        // The second condition writes out the last, partly filled chunk.
        if (chunk.size() >= (1u << 20) || i + 1 == numbers.size()) {
            if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size())
                return false;
            chunk.clear();
        }
    }
    return true;
}

}  // namespace

bool GenerateRemoveList(const std::string& from, std::uint64_t bytes, const std::string& path,
                        std::string& error) {
    // Opened at its end so that tellg gives the file's size; the seek below returns to the start
    // for reading.
    std::ifstream in(from, std::ios::binary | std::ios::ate);
    if (!in) {
        error = "cannot read " + from;
        return false;
    }
    const auto fromBytes = static_cast<std::uint64_t>(in.tellg());
    in.seekg(0);
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot create " + path;
        return false;
    }
    // Each line of `from` is taken with the chance that makes half the list's bytes, and is
    // followed by a new word with the same chance (new words are as long on average).
    const double share = fromBytes > 0 ? 0.5 * static_cast<double>(bytes) / fromBytes : 0.0;
    // Turns the share into a bound on a 64-bit draw. For a 10 MB list from a 100 MB wordlist the
    // share is 0.05: about 5 MB of its lines are taken, and about as many bytes of new words are
    // added.
    const auto threshold =
        static_cast<std::uint64_t>((share >= 1.0 ? 1.0 : share) * 18446744073709551615.0);
    Rng rng(20240614);
    std::uint64_t written = 0, fresh = 0;
    std::string chunk, line;
    bool ok = true;
    // Counts the bytes still waiting in the chunk too, so the list stops near its target and not a
    // whole chunk later.
    while (written + chunk.size() < bytes && std::getline(in, line)) {
        if (rng.Next() <= threshold) {
            chunk += line;
            chunk += '\n';
        }
        // A separate draw, so a new word can follow a line that was not taken.
        if (rng.Next() <= threshold) {
            // Ids far beyond any the wordlist draws: words it does not hold, but for chance.
            AppendWord((1ull << 48) + fresh++, chunk);
            chunk += '\n';
        }
        if (chunk.size() >= (1u << 20)) {
            // Once a write fails, ok stays false and later chunks are not written; the failure is
            // reported after the loop.
            ok = ok && std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
            written += chunk.size();
            chunk.clear();
        }
    }
    ok = ok && std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size();
    // The close comes first in the test so that the file is closed even after a failed write. It
    // can itself fail, since stdio may still hold unwritten data.
    if (std::fclose(f) != 0 || !ok) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

bool GenerateFile(DataKind kind, std::uint64_t bytes, const std::string& path, std::string& error) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) {
        error = "cannot create " + path;
        return false;
    }
    if (kind == DataKind::OrganPipe || kind == DataKind::ShuffledPipe) {
        const bool written = WritePipe(f, bytes, kind == DataKind::ShuffledPipe);
        if (std::fclose(f) != 0 || !written) {
            error = "cannot write " + path;
            return false;
        }
        return true;
    }
    Rng rng(kind == DataKind::Wordlist ? 20240611 : 20240612);
    const unsigned repeatPercent = kind == DataKind::Wordlist ? 30 : 65;
    std::uint64_t written = 0, uniques = 0;
    std::string chunk;
    std::string line;
    while (written < bytes) {
        chunk.clear();
        // The size is checked before each line, so the file ends with a whole line and passes the
        // target by less than one line.
        while (chunk.size() < (1u << 20) && written + chunk.size() < bytes) {
            line.clear();
            // The first line must be new: with no ids given out yet, the modulo below would divide
            // by zero.
            bool repeat = uniques > 0 && rng.Below(100) < repeatPercent;
            // After three new lines, ids 0 to 2 exist: a repeat picks one of them, and a new line
            // takes 3.
            std::uint64_t id = repeat ? rng.Next() % uniques : uniques++;
            if (kind == DataKind::Wordlist) {
                AppendWord(id, line);
                if (repeat && rng.Below(2) == 0) {  // the repeat in other ASCII case
                    for (char& c : line) {
                        // Only the bytes a to z change, so the two bytes of a UTF-8 letter stay
                        // intact. Each letter has an even chance, which can leave a word as it
                        // was.
                        if (c >= 'a' && c <= 'z' && rng.Below(2) == 0)
                            c = static_cast<char>(c - 32);
                    }
                }
            } else {
                AppendLogLine(id, line);
            }
            chunk += line;
            chunk += '\n';
        }
        if (std::fwrite(chunk.data(), 1, chunk.size(), f) != chunk.size()) {
            std::fclose(f);
            error = "cannot write " + path;
            return false;
        }
        written += chunk.size();
    }
    if (std::fclose(f) != 0) {
        error = "cannot write " + path;
        return false;
    }
    return true;
}

}  // namespace qm::bench
