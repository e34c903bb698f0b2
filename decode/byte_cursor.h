// The byte cursor: serves a frame's bytes to the decoders from blocks read
// through the kernel, one kernel read per block, so that a decoder's single
// bytes, words and runs cost no call across the library boundary. A block
// reaches to the frame's end (and the next frame's header) when the buffer
// holds that much, so a frame is read once; a frame cache keeps the block
// from one page's run to the next.
//
// Every byte served lies before the cursor's limit, the end of the frame being
// decoded: a decoder that runs past its chunk may read the rest of its frame,
// never the next frame's bytes. Running out of the frame reads like running
// out of the file.
#pragma once

#include <cstdint>
#include <cstring>

// The fewest bytes of one kernel read: as large as the kernel's own read
// window, so that the read goes straight into the cursor's buffer instead of
// through it.
inline constexpr uint32_t BYTE_CURSOR_BLOCK_SIZE = 64 * 1024;
// The bytes the cursor holds: the unread bytes of one block and at least
// the next block.
inline constexpr uint32_t BYTE_CURSOR_HELD_SIZE = 2 * BYTE_CURSOR_BLOCK_SIZE;
// The cursor's buffer: what it holds, and room behind it for readers that
// take 32 bytes at a time from any byte held (those past the held ones mean
// nothing).
inline constexpr uint32_t BYTE_CURSOR_BUFFER_SIZE = BYTE_CURSOR_HELD_SIZE + 32;

struct ByteCursor {
    int32_t file;
    uint8_t* block;      // BYTE_CURSOR_BUFFER_SIZE bytes, BYTE_CURSOR_HELD_SIZE of them held
    int64_t blockStart;  // file offset of block[0]
    uint32_t filled;     // bytes of the block that hold the file's contents
    uint32_t next;       // the next byte to serve
    uint32_t end;        // serving stops here: the filled bytes cut at the limit
    int64_t limit;       // no byte at or past this file offset is served
    // When not 0, the next kernel read takes only this many bytes (or what
    // the bytes asked for need): for a caller that will read what follows
    // them straight to where it goes.
    uint32_t nextReadLength;
};

inline constexpr int64_t BYTE_CURSOR_NO_LIMIT = INT64_MAX;

// A cursor over the file with nothing read yet, at offset 0, without a limit.
ByteCursor MakeByteCursor(int32_t file, uint8_t* block);

// Moves to offset and sets the limit; the block's bytes are kept when the
// offset lies among them.
void MoveCursor(ByteCursor& cursor, int64_t offset, int64_t limit);

inline int64_t CursorPosition(const ByteCursor& cursor) {
    return cursor.blockStart + cursor.next;
}

// Makes count (at most the block size) bytes available from the current
// position, reading what is missing; false when the file, the limit or a
// kernel call stops it short.
bool RefillCursor(ByteCursor& cursor, uint32_t count);

// The next count bytes (count <= BYTE_CURSOR_BLOCK_SIZE), contiguous, or null.
inline const uint8_t* TakeBytes(ByteCursor& cursor, uint32_t count) {
    if (cursor.end - cursor.next < count && !RefillCursor(cursor, count)) return nullptr;
    const uint8_t* bytes = cursor.block + cursor.next;
    cursor.next += count;
    return bytes;
}

inline bool ReadByte(ByteCursor& cursor, uint8_t* value) {
    const uint8_t* bytes = TakeBytes(cursor, 1);
    if (bytes == nullptr) return false;
    *value = *bytes;
    return true;
}

// A little-endian word.
inline bool ReadWord(ByteCursor& cursor, uint16_t* value) {
    const uint8_t* bytes = TakeBytes(cursor, 2);
    if (bytes == nullptr) return false;
    *value = static_cast<uint16_t>(bytes[0] | bytes[1] << 8);
    return true;
}

// A packed record laid out as in the file.
template <typename Record>
inline bool ReadRecord(ByteCursor& cursor, Record* record) {
    static_assert(sizeof(Record) <= BYTE_CURSOR_BLOCK_SIZE);
    const uint8_t* bytes = TakeBytes(cursor, sizeof(Record));
    if (bytes == nullptr) return false;
    std::memcpy(record, bytes, sizeof(Record));
    return true;
}

// Leaves the kernel file at the cursor's position, as a decoder reading the
// file itself would have left it. RESULT_SUCCESS or RESULT_READ_FAILED.
int32_t SettleFilePosition(const ByteCursor& cursor);
