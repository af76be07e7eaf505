// Partitioning by hash, the first step of the order-keeping duplicate search. Engine-private.
//
// A sequential pass hashes every line (HashFoldedLine, 64 bits) and appends a record
// (hash fragment, line id) to the partition its hash selects; each partition is small enough to
// be deduplicated on its own within a core's cache (GroupDeduper.h). With several rounds, each
// pass takes only the lines of one slice of the hash space, so the records of a round take a
// fraction of the memory. A line id is whatever names a line to its reader: its index in the
// list, or its offset in the text.
//
// The plan (where a hash goes, how a record is packed) and the writers' interface (Put a record
// into a partition) do not depend on where records are kept: the RecordStore keeps them in
// memory; a store that spills each partition to a file can take its place.
//
// Thread safety: a RecordStore takes records from several workers at once, each through its own
// Writer, and is read only when every writer is done.
#pragma once

#include <cstddef>
#include <cstdint>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/LineListImpl.h"

namespace qm {

// How one duplicate search is cut up. ShapeFor picks it from the list; tests force others.
struct PartitionShape {
    unsigned Rounds = 1;               // slices of the hash space, one pass each
    unsigned PartitionBits = 0;        // 2^partitionBits partitions per round
    std::size_t BlockRecords = 256;    // words per block of the record store (one is a link)
    std::size_t ChunkLines = 1 << 18;  // lines per task of a pass over the list
    unsigned Workers = 1;
    unsigned MinIdBits = 0;  // at least this many record bits for the id (tests: few fragment bits)
};

// The shape for `lines` lines of `bytes` bytes in all: partitions of a few thousand records,
// and as many rounds as keep the records of one round within a fifth of the bytes (a search
// that gives back the list's spans as it goes uses one round whatever this says).
PartitionShape ShapeFor(std::size_t lines, std::size_t bytes);

// Where a hash goes and how a record is packed: record = fragment << idBits | (id + 1), the
// fragment being the hash's low bits that fit above the id (so 0 never is a record). Round and
// partition come from the hash's top 32 bits.
class PartitionPlan {
  public:
    // For line ids below `idLimit`.
    PartitionPlan(const PartitionShape& shape, std::uint64_t idLimit);

    const PartitionShape& Shape() const { return shape_; }
    unsigned Partitions() const { return partitionMask_ + 1; }

    unsigned CellOf(std::uint64_t h) const {
        return static_cast<unsigned>(((h >> 32) * cells_) >> 32);
    }
    unsigned RoundOfCell(unsigned cell) const { return cell >> shape_.PartitionBits; }
    unsigned PartitionOfCell(unsigned cell) const { return cell & partitionMask_; }

    std::uint64_t Record(std::uint64_t h, std::uint64_t id) const {
        return (h << idBits_) | (id + 1);
    }
    std::size_t IdOf(std::uint64_t record) const {
        return static_cast<std::size_t>((record & idMask_) - 1);
    }
    std::uint64_t FragmentOf(std::uint64_t record) const { return record & ~idMask_; }

  private:
    PartitionShape shape_;
    std::uint64_t cells_;
    unsigned partitionMask_;
    unsigned idBits_;
    std::uint64_t idMask_;
};

// Memory that a RecordStore may cut blocks from before it allocates any: ranges handed in by
// whoever no longer needs them (the search through the text hands in the spans it has read).
// Thread safety: Give and Take may be called from several threads at once.
class SlabPool {
  public:
    // Room for `ranges` ranges. Throws std::bad_alloc.
    explicit SlabPool(std::size_t ranges) { free_.reserve(ranges); }
    // REQUIRES: fewer ranges given than the constructor made room for.
    void Give(std::uint64_t* begin, std::size_t words) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.emplace_back(begin, words);
    }
    bool Take(std::uint64_t*& begin, std::size_t& words) {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty())
            return false;
        begin = free_.back().first;
        words = free_.back().second;
        free_.pop_back();
        return true;
    }

  private:
    std::mutex mutex_;
    std::vector<std::pair<std::uint64_t*, std::size_t>> free_;
};

// The records of one round in memory, in blocks of shape.blockRecords words cut from slabs
// (taken from a SlabPool first, if one is given). Each worker fills blocks of its own; the
// first word of a block links to the writer's previous block of the same partition. Clear keeps
// the memory for the next round.
class RecordStore {
  public:
    RecordStore(const PartitionShape& shape, std::size_t expectedRecords, SlabPool* pool = nullptr);

    // Appends records of one worker. Put throws std::bad_alloc.
    class Writer {
      public:
        void Put(unsigned partition, std::uint64_t record) {
            Tail& t = tails_[partition];
            if (t.Next == t.End)
                NewBlock(t);
            *t.Next++ = record;
        }
        // Brings the partition's tail entry, then the line its next record goes to, closer.
        void PrefetchTail(unsigned partition) const { Prefetch(&tails_[partition]); }
        void PrefetchSlot(unsigned partition) const { PrefetchForWrite(tails_[partition].Next); }

      private:
        friend class RecordStore;
        struct Tail {
            std::uint64_t* Next = nullptr;
            std::uint64_t* End = nullptr;  // the current block ends here
        };
        void NewBlock(Tail& t);
        void NextSlab();
        void Reset();

        std::size_t blockWords_ = 0, slabWords_ = 0;
        SlabPool* pool_ = nullptr;
        std::vector<Tail> tails_;
        std::vector<PodArray<std::uint64_t>> slabs_;  // the slabs it allocated
        std::size_t slabsUsed_ = 0;
        std::uint64_t *slabNext_ = nullptr, *slabEnd_ = nullptr;  // the slab being cut
    };

    Writer& WriterOf(unsigned worker) { return writers_[worker]; }

    void Clear();

    // The number of records of `partition`.
    std::size_t Count(unsigned partition) const;

    // Calls f(records, count) for every block of `partition`.
    template <class F>
    void ForEachBlock(unsigned partition, F f) const {
        for (const Writer& w : writers_) {
            const Writer::Tail& t = w.tails_[partition];
            if (t.End == nullptr)
                continue;
            const std::uint64_t* block = t.End - w.blockWords_;
            f(block + 1, static_cast<std::size_t>(t.Next - block - 1));
            for (block = LinkOf(block); block != nullptr; block = LinkOf(block))
                f(block + 1, w.blockWords_ - 1);
        }
    }

  private:
    static const std::uint64_t* LinkOf(const std::uint64_t* block) {
        return reinterpret_cast<const std::uint64_t*>(static_cast<std::uintptr_t>(block[0]));
    }

    std::vector<Writer> writers_;
};

// Puts records into a writer through a short pipeline: the tail entry of a record's partition
// is fetched when the record comes, the line it goes to kLag records later, and it is stored
// kLag records after that; so the stores of a pass that scatters to thousands of partitions do
// not wait for memory one at a time. Flush puts the records still in the pipeline.
class PipelinedWriter {
  public:
    explicit PipelinedWriter(RecordStore::Writer& out) : out_(out) {}

    // Throws std::bad_alloc.
    void Put(unsigned partition, std::uint64_t record) {
        out_.PrefetchTail(partition);
        ring_[count_ % kRing] = Entry{partition, record};
        ++count_;
        if (count_ > kLag)
            out_.PrefetchSlot(ring_[(count_ - kLag - 1) % kRing].Partition);
        if (count_ > 2 * kLag) {
            const Entry& e = ring_[(count_ - 2 * kLag - 1) % kRing];
            out_.Put(e.Partition, e.Record);
        }
    }

    void Flush() {
        for (std::size_t k = count_ > 2 * kLag ? count_ - 2 * kLag : 0; k < count_; ++k)
            out_.Put(ring_[k % kRing].Partition, ring_[k % kRing].Record);
        count_ = 0;
    }

  private:
    struct Entry {
        unsigned Partition;
        std::uint64_t Record;
    };
    static constexpr std::size_t kLag = 8, kRing = 2 * kLag + 1;
    RecordStore::Writer& out_;
    Entry ring_[kRing];
    std::size_t count_ = 0;
};

// The smallest b with 2^b >= n.
inline unsigned BitsFor(std::uint64_t n) {
    unsigned b = 0;
    while (b < 63 && (std::uint64_t{1} << b) < n)
        ++b;
    return b;
}

}  // namespace qm
