#ifndef VARNELO_PDB_CMEMORYPOOL_H
#define VARNELO_PDB_CMEMORYPOOL_H

// One block of a memory pool: mCapacity bytes of which the first mUsed are
// handed out.
class cMemoryChunk {
public:
    unsigned long mCapacity;
    unsigned long mUsed;
    char* mMemory;
    cMemoryChunk* mNext;

    explicit cMemoryChunk(unsigned long capacity);
    ~cMemoryChunk();
    cMemoryChunk(cMemoryChunk const&) = delete;
    cMemoryChunk& operator=(cMemoryChunk const&) = delete;

    // Serves size bytes from this chunk, or from a new chunk linked after it
    // (of this chunk's capacity, or of exactly size bytes when size exceeds
    // the capacity; an unused chunk then grows instead).  Returns the chunk
    // that served; the address comes back through out.
    cMemoryChunk* alloc(unsigned long size, void*& out);
};

// Bump allocator over a list of chunks: memory comes back only when the pool
// is destroyed.  Sizes are not rounded; callers that ask only for multiples
// of 8 bytes get 8-byte-aligned objects.  A request larger than the chunk
// size is served (and reported on standard error).
class cMemoryPool {
public:
    cMemoryChunk* mHead;
    cMemoryChunk* mTail;

    explicit cMemoryPool(unsigned long chunkSize);
    ~cMemoryPool();
    cMemoryPool(cMemoryPool const&) = delete;
    cMemoryPool& operator=(cMemoryPool const&) = delete;

    void* alloc(unsigned long size);
    // Does nothing: the pool releases everything at once.
    void dealloc(void* memory);
};

#endif
