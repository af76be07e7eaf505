#include "engine/Partitions.h"

#include <algorithm>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "engine/Workers.h"

namespace qm {

namespace {

// Records per partition that ShapeFor aims at: the partition's table (twice as many 8-byte
// slots) and its records then stay within a core's own cache.
constexpr std::size_t kGroupRecords = 8192;
constexpr unsigned kMaxPartitionBits = 12;
constexpr unsigned kMaxRounds = 8;
// The records of one round take at most this share of the list's bytes (1/5).
constexpr std::size_t kRecordShareDen = 5;
// Slabs of the record store are at most one huge page.
constexpr std::size_t kMaxSlabWords = (std::size_t{1} << 21) / sizeof(std::uint64_t);

}  // namespace

PartitionShape ShapeFor(std::size_t lines, std::size_t bytes) {
    PartitionShape s;
    s.Workers = WorkerCount(lines, std::size_t{1} << 16);
    const std::size_t recordBytes = lines * sizeof(std::uint64_t);
    const std::size_t budget = bytes / kRecordShareDen + 1;
    if (lines >= kOneRoundLines && recordBytes > budget) {
        s.Rounds = static_cast<unsigned>(
            std::min<std::size_t>(kMaxRounds, (recordBytes + budget - 1) / budget));
    }
    s.PartitionBits = std::min(kMaxPartitionBits, BitsFor(lines / kGroupRecords));
    return s;
}

PartitionPlan::PartitionPlan(const PartitionShape& shape, std::uint64_t idLimit)
    : shape_(shape),
      cells_(static_cast<std::uint64_t>(shape.Rounds) << shape.PartitionBits),
      partitionMask_((1u << shape.PartitionBits) - 1),
      idBits_(std::max({1u, shape.MinIdBits, BitsFor(idLimit + 1)})),
      idMask_((std::uint64_t{1} << idBits_) - 1) {}

BlockPool::BlockPool(std::size_t blockWords, std::size_t expectedWords)
    : blockWords_(blockWords),
      slabWords_(std::max(blockWords,
                          std::min(kMaxSlabWords, std::size_t{1} << BitsFor(expectedWords)))) {}

std::uint64_t* BlockPool::Take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!free_.empty()) {
        std::uint64_t* block = free_.back();
        free_.pop_back();
        return block;
    }
    if (static_cast<std::size_t>(end_ - next_) < blockWords_) {
        PodArray<std::uint64_t> slab;
        slab.resize(slabWords_);
        free_.reserve(blocks_ + slabWords_ / blockWords_);  // Give then cannot fail
        slabs_.push_back(std::move(slab));
        blocks_ += slabWords_ / blockWords_;
        next_ = slabs_.back().data();
        end_ = next_ + slabWords_;
    }
    std::uint64_t* block = next_;
    next_ += blockWords_;
    return block;
}

void BlockPool::Give(std::uint64_t* block) {
    std::lock_guard<std::mutex> lock(mutex_);
    free_.push_back(block);  // room reserved when its slab was cut
}

RecordStore::RecordStore(const PartitionShape& shape, std::size_t expectedRecords, BlockPool* pool)
    : writers_(shape.Workers) {
    const std::size_t partitions = std::size_t{1} << shape.PartitionBits;
    const std::size_t blockWords = BlockWordsFor(shape.BlockRecords);
    if (pool == nullptr) {
        const std::size_t perWorker =
            expectedRecords / shape.Workers + (partitions + 1) * blockWords;
        ownPool_ = std::make_unique<BlockPool>(blockWords, perWorker);
        pool = ownPool_.get();
    }
    for (Writer& w : writers_) {
        w.blockWords_ = blockWords;
        w.pool_ = pool;
        w.tails_.resize(partitions);
        w.staging_.resize(partitions * kGroup);
        w.staged_.resizeZeroed(partitions);
    }
}

// Copies a partition's full staging line to the end of its current block, past the cache.
void RecordStore::Writer::Spill(unsigned partition) {
    Tail& t = tails_[partition];
    if (t.Next == t.End)
        NewBlock(t);
    const std::uint64_t* from = staging_.data() + std::size_t{partition} * kGroup;
#if defined(__SSE2__)
    for (std::size_t k = 0; k < kGroup; k += 2) {
        _mm_stream_si128(reinterpret_cast<__m128i*>(t.Next + k),
                         _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + k)));
    }
#else
    std::memcpy(t.Next, from, kGroup * sizeof(std::uint64_t));
#endif
    t.Next += kGroup;
    t.Records += kGroup;
    staged_[partition] = 0;
}

void RecordStore::Writer::Fence() {
#if defined(__SSE2__)
    _mm_sfence();  // the streaming stores above are ordered by nothing else
#endif
}

// The partial staging lines, copied as they are (the next record of the partition would start a
// new line).
void RecordStore::Writer::SpillRest() {
    for (std::size_t p = 0; p < tails_.size(); ++p) {
        const std::size_t count = staged_[p];
        if (count == 0)
            continue;
        Tail& t = tails_[p];
        if (t.Next == t.End)
            NewBlock(t);
        std::memcpy(t.Next, staging_.data() + p * kGroup, count * sizeof(std::uint64_t));
        t.Next += count;
        t.Records += count;
        staged_[p] = 0;
    }
}

void RecordStore::Writer::NewBlock(Tail& t) {
    std::uint64_t* block = pool_->Take();
    block[0] =
        t.End == nullptr
            ? 0
            : static_cast<std::uint64_t>(reinterpret_cast<std::uintptr_t>(t.End - blockWords_));
    t.Next = block + kGroup;
    t.End = block + blockWords_;
}

void RecordStore::Writer::Release(Tail& t) {
    if (t.End != nullptr) {
        std::uint64_t* block = t.End - blockWords_;
        while (block != nullptr) {
            std::uint64_t* link = const_cast<std::uint64_t*>(LinkOf(block));
            pool_->Give(block);
            block = link;
        }
    }
    t = Tail{};
}

void RecordStore::Finish() {
    for (Writer& w : writers_)
        w.SpillRest();
}

void RecordStore::Clear() {
    for (Writer& w : writers_) {
        for (Writer::Tail& t : w.tails_)
            w.Release(t);
        std::memset(w.staged_.data(), 0, w.staged_.size() * sizeof(std::uint32_t));
    }
}

void RecordStore::Release(unsigned partition) {
    for (Writer& w : writers_)
        w.Release(w.tails_[partition]);
}

std::size_t RecordStore::Count(unsigned partition) const {
    std::size_t n = 0;
    for (const Writer& w : writers_)
        n += w.tails_[partition].Records;
    return n;
}

}  // namespace qm
