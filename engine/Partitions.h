// Partitioning by hash, the first step of the order-keeping duplicate search. Engine-private.
//
// A pass hashes every line (HashFoldedLine, 64 bits) and appends a record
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

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <utility>
#include <vector>

#include "engine/LineListImpl.h"

namespace qm {

// How one duplicate search is cut up. ShapeFor picks it from the list; tests force others.
struct PartitionShape {
    unsigned Rounds = 1;               // slices of the hash space, one pass each
    unsigned PartitionBits = 0;        // 2^partitionBits partitions per round
    std::size_t BlockRecords = 248;    // records per block of the record store, in whole groups
    std::size_t ChunkLines = 1 << 18;  // lines per task of a pass over the list
    unsigned Workers = 1;
    unsigned MinIdBits = 0;  // at least this many record bits for the id (tests: few fragment bits)
};

// Below this many lines, one round: the records are small whatever the share.
constexpr std::size_t kOneRoundLines = std::size_t{1} << 20;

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
    // The bits of a record that hold its id (plus one): of two records, the one with the lower
    // such bits has the lower id.
    std::uint64_t IdMaskOf() const { return idMask_; }

  private:
    PartitionShape shape_;
    std::uint64_t cells_;
    unsigned partitionMask_;
    unsigned idBits_;
    std::uint64_t idMask_;
};

// Blocks of one size for record stores, cut from slabs of at most a huge page; a block given
// back is handed out again before a new one is cut. Stores that share a pool share its memory:
// the blocks a partition's records held, once read, take the records of another store.
// Thread safety: Take and Give may be called from several threads at once.
class BlockPool {
  public:
    BlockPool(std::size_t blockWords, std::size_t expectedWords);
    std::size_t BlockWords() const { return blockWords_; }
    // Throws std::bad_alloc.
    std::uint64_t* Take();
    void Give(std::uint64_t* block);

  private:
    std::mutex mutex_;
    std::size_t blockWords_, slabWords_;
    std::size_t blocks_ = 0;  // in the slabs cut so far
    std::vector<std::uint64_t*> free_;
    std::vector<PodArray<std::uint64_t>> slabs_;
    std::uint64_t *next_ = nullptr, *end_ = nullptr;  // the slab being cut
};

// The records of one round in memory, in blocks from a BlockPool (the store's own, or one it
// shares). A block is a cache line of header (its first word links to the writer's previous
// block of the same partition) and records in whole cache lines. Each worker writes through a
// writer of its own, which gathers a cache line of records per partition in a small staging area
// first and copies whole lines into the blocks with stores that bypass the cache, so a pass that
// scatters to thousands of partitions neither reads the blocks' memory nor waits on it. Release
// gives a partition's blocks back once read; Clear gives back all for the next round.
class RecordStore {
  public:
    // Records per staged cache line.
    static constexpr std::size_t kGroup = 8;

    // With `pool`, its blocks (which must hold shape.BlockRecords, see BlockWordsFor) are used.
    RecordStore(const PartitionShape& shape, std::size_t expectedRecords,
                BlockPool* pool = nullptr);

    // The words of a block of `blockRecords` records: a header line and whole lines of records.
    static std::size_t BlockWordsFor(std::size_t blockRecords) {
        return kGroup + (std::max<std::size_t>(1, blockRecords) + kGroup - 1) / kGroup * kGroup;
    }

    // Appends records of one worker. Put throws std::bad_alloc.
    class Writer {
      public:
        [[gnu::always_inline]] void Put(unsigned partition, std::uint64_t record) {
            std::uint32_t& count = staged_[partition];
            staging_[partition * kGroup + count] = record;
            if (++count == kGroup)
                Spill(partition);
        }
        // Makes the stores of this writer visible to other threads: call at the end of every
        // task, before the store is read.
        static void Fence();

      private:
        friend class RecordStore;
        struct Tail {
            std::uint64_t* Next = nullptr;
            std::uint64_t* End = nullptr;  // the current block ends here
            std::size_t Records = 0;       // in the partition's blocks
        };
        void Spill(unsigned partition);
        void SpillRest();
        void NewBlock(Tail& t);
        // Gives the partition's blocks back to the pool.
        void Release(Tail& t);

        std::size_t blockWords_ = 0;
        BlockPool* pool_ = nullptr;
        std::vector<Tail> tails_;
        PodArray<std::uint64_t> staging_;  // kGroup records a partition
        PodArray<std::uint32_t> staged_;   // how many each partition has there (not a byte
                                           // type: a store of one may alias anything)
    };

    Writer& WriterOf(unsigned worker) { return writers_[worker]; }

    // Moves what the writers still stage into the blocks. Call once all writing of a round is
    // done, on one thread, before the store is read. Throws std::bad_alloc.
    void Finish();

    // Gives every block back, for the next round. Call when no writer writes.
    void Clear();
    // Gives the blocks of `partition` back once its records are read (Count is 0 after). May be
    // called for distinct partitions from several threads at once, when no writer writes.
    void Release(unsigned partition);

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
            f(block + kGroup, static_cast<std::size_t>(t.Next - block - kGroup));
            for (block = LinkOf(block); block != nullptr; block = LinkOf(block))
                f(block + kGroup, w.blockWords_ - kGroup);
        }
    }

    // Calls f(blocks) once for each writer that wrote to `partition`, `blocks` holding the
    // (records, count) of its blocks in the order they were written. `blocks` is reused from
    // call to call. Throws std::bad_alloc.
    template <class F>
    void ForEachWriter(unsigned partition,
                       std::vector<std::pair<const std::uint64_t*, std::size_t>>& blocks,
                       F f) const {
        for (const Writer& w : writers_) {
            const Writer::Tail& t = w.tails_[partition];
            if (t.End == nullptr)
                continue;
            blocks.clear();
            const std::uint64_t* block = t.End - w.blockWords_;
            blocks.emplace_back(block + kGroup, static_cast<std::size_t>(t.Next - block - kGroup));
            for (block = LinkOf(block); block != nullptr; block = LinkOf(block))
                blocks.emplace_back(block + kGroup, w.blockWords_ - kGroup);
            std::reverse(blocks.begin(), blocks.end());
            f(static_cast<const std::vector<std::pair<const std::uint64_t*, std::size_t>>&>(
                blocks));
        }
    }

  private:
    static const std::uint64_t* LinkOf(const std::uint64_t* block) {
        return reinterpret_cast<const std::uint64_t*>(static_cast<std::uintptr_t>(block[0]));
    }

    std::unique_ptr<BlockPool> ownPool_;  // when no pool is shared
    std::vector<Writer> writers_;
};

// The smallest b with 2^b >= n.
inline unsigned BitsFor(std::uint64_t n) {
    unsigned b = 0;
    while (b < 63 && (std::uint64_t{1} << b) < n)
        ++b;
    return b;
}

}  // namespace qm
