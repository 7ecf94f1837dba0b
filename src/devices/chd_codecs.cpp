// Hunk codecs of CHD images. For the CD codecs a hunk is split before
// compression into the sector bytes of all its frames and the subcode bytes
// of all its frames, compressed separately; sectors whose sync and parity
// could be recomputed were stripped of them and are marked in a leading
// bitmap (not for FLAC, which only carries audio-like data). Audio samples
// are big-endian inside. The generic codecs take the hunk as one stream.
#include <FLAC/stream_decoder.h>
#include <lzma.h>
#include <zlib.h>
#include <zstd.h>

#include <algorithm>
#include <cstring>

#include "devices/chd_internal.h"

namespace {

// ---- plain codecs: exact-size decompression of one buffer ----

class Inflater {
  public:
    Inflater() {
        std::memset(&zs_, 0, sizeof zs_);
        // Negative window bits select raw deflate, which has no zlib header or checksum. Damage
        // therefore shows only as an invalid stream or a wrong output size.
        ok_ = inflateInit2(&zs_, -MAX_WBITS) == Z_OK;
    }
    ~Inflater() {
        if (ok_) inflateEnd(&zs_);
    }
    // A copy would share the zlib state, and both destructors would then end it.
    Inflater(const Inflater&) = delete;
    Inflater& operator=(const Inflater&) = delete;
    bool run(const u8* src, u32 src_len, u8* dst, u32 dst_len) {
        // The reset keeps the state allocated for the next hunk and sets total_out back to zero,
        // which the size test at the end relies on.
        if (!ok_ || inflateReset(&zs_) != Z_OK) return false;
        zs_.next_in = const_cast<Bytef*>(src);
        zs_.avail_in = src_len;
        zs_.next_out = dst;
        zs_.avail_out = dst_len;
        int r = inflate(&zs_, Z_FINISH);
        // Z_OK and Z_BUF_ERROR pass here because the output can be full before the end of the
        // stream has been seen. The byte count below decides.
        if (r != Z_STREAM_END && r != Z_OK && r != Z_BUF_ERROR) return false;
        return zs_.total_out == dst_len;
    }

  private:
    z_stream zs_;
    bool ok_ = false;
};

class LzmaDecoder {
  public:
    ~LzmaDecoder() { lzma_end(&strm_); }
    bool run(const u8* src, u32 src_len, u8* dst, u32 dst_len) {
        // The encoder sized its dictionary from the level and the hunk size;
        // decoding only needs one at least as large as any match distance.
        lzma_options_lzma opt{};
        // The preset gives every option a valid value. The ones the decoder depends on are set
        // explicitly below, because a raw LZMA stream has no header to carry them, and lc, lp and
        // pb must equal the encoder's.
        if (lzma_lzma_preset(&opt, 6) != 0) return false;
        opt.dict_size = std::max<u32>(LZMA_DICT_SIZE_MIN, dict_size_for(dst_len));
        opt.lc = 3;
        opt.lp = 0;
        opt.pb = 2;
        lzma_filter filters[2] = {{LZMA_FILTER_LZMA1, &opt}, {LZMA_VLI_UNKNOWN, nullptr}};
        // liblzma allows a used stream to be initialised again without lzma_end, so the one in the
        // destructor is enough for any number of runs.
        if (lzma_raw_decoder(&strm_, filters) != LZMA_OK) return false;
        strm_.next_in = src;
        strm_.avail_in = src_len;
        strm_.next_out = dst;
        strm_.avail_out = dst_len;
        // No end marker is written: decoding stops once the output is full.
        while (strm_.avail_out > 0) {
            lzma_ret r = lzma_code(&strm_, LZMA_RUN);
            if (r == LZMA_STREAM_END) break;
            if (r != LZMA_OK) return false;
            // The input is used up but output is missing: one last call with LZMA_FINISH lets the
            // decoder hand out what it still holds. The test after the loop tells whether that
            // filled the buffer.
            if (strm_.avail_in == 0 && strm_.avail_out > 0) {
                r = lzma_code(&strm_, LZMA_FINISH);
                if (r != LZMA_OK && r != LZMA_STREAM_END) return false;
                break;
            }
        }
        return strm_.avail_out == 0;
    }

  private:
    // Picks the smallest size of the form 2 << i or 3 << i that holds `bytes`, starting at 4096.
    // For 18816 bytes, 16384 is too small and 24576 is taken.
    static u32 dict_size_for(u32 bytes) {
        for (u32 i = 11; i <= 30; ++i) {
            if (bytes <= (2u << i)) return 2u << i;
            if (bytes <= (3u << i)) return 3u << i;
        }
        return 1u << 26;
    }
    lzma_stream strm_ = LZMA_STREAM_INIT;
};

class ZstdDecoder {
  public:
    // A failed allocation leaves a null context. run then reports failure, and ZSTD_freeDCtx
    // accepts null.
    ZstdDecoder() : dctx_(ZSTD_createDCtx()) {}
    ~ZstdDecoder() { ZSTD_freeDCtx(dctx_); }
    ZstdDecoder(const ZstdDecoder&) = delete;
    ZstdDecoder& operator=(const ZstdDecoder&) = delete;
    bool run(const u8* src, u32 src_len, u8* dst, u32 dst_len) {
        if (!dctx_) return false;
        size_t r = ZSTD_decompressDCtx(dctx_, dst, dst_len, src, src_len);
        // The result is either an error code or the size written. A short result is a failure too,
        // since the rest of dst would hold stale bytes.
        return !ZSTD_isError(r) && r == dst_len;
    }

  private:
    ZSTD_DCtx* dctx_;
};

// FLAC frames without a stream header: a STREAMINFO for 44.1 kHz stereo
// 16-bit is put in front, and the bytes used by the frames tell where the
// subcode stream starts.
class FlacDecoder {
  public:
    FlacDecoder() : dec_(FLAC__stream_decoder_new()) {}
    ~FlacDecoder() {
        if (dec_) FLAC__stream_decoder_delete(dec_);
    }
    FlacDecoder(const FlacDecoder&) = delete;
    FlacDecoder& operator=(const FlacDecoder&) = delete;

    // Decodes `samples` stereo samples into 16-bit pairs of the given byte
    // order; sets the number of source bytes the frames used.
    bool run(const u8* src, u32 src_len, u8* dst, u32 samples, u32 block_size, bool little_endian, u32* consumed) {
        if (!dec_) return false;
        little_endian_ = little_endian;
        make_header(block_size);
        src_ = src;
        src_len_ = src_len;
        pos_ = 0;
        out_ = dst;
        want_ = samples;
        got_ = 0;
        failed_ = false;
        // The tell callback is required although nothing seeks: libFLAC works out the decode
        // position, asked for below, from it.
        if (FLAC__stream_decoder_init_stream(dec_, &read_cb, nullptr, &tell_cb, nullptr, &eof_cb, &write_cb,
                                             nullptr, &error_cb, this) != FLAC__STREAM_DECODER_INIT_STATUS_OK)
            return false;
        bool ok = FLAC__stream_decoder_process_until_end_of_metadata(dec_);
        // error_cb only sets failed_ and cannot stop libFLAC itself, so the flag is tested before
        // each further frame.
        while (ok && !failed_ && got_ < want_) {
            if (!FLAC__stream_decoder_process_single(dec_)) ok = false;
            FLAC__StreamDecoderState st = FLAC__stream_decoder_get_state(dec_);
            if (st == FLAC__STREAM_DECODER_END_OF_STREAM || st == FLAC__STREAM_DECODER_ABORTED) break;
        }
        FLAC__uint64 position = 0;
        // Must be asked before the finish call, which resets the decoder. It marks the end of the
        // last decoded frame, whereas pos_ also counts bytes libFLAC has merely read ahead.
        bool have_pos = FLAC__stream_decoder_get_decode_position(dec_, &position);
        FLAC__stream_decoder_finish(dec_);
        if (!ok || failed_ || got_ != want_ || !have_pos || position < sizeof header_) return false;
        *consumed = u32(position - sizeof header_);
        // The position includes the 42 header bytes, so 5042 means 5000 source bytes. CdFlacCodec
        // subtracts the result from src_len and needs it to be no larger.
        return *consumed <= src_len;
    }

  private:
    void make_header(u32 block_size) {
        // Fields left at zero, such as the frame sizes and the MD5 sum, mean "unknown" in
        // STREAMINFO.
        std::memset(header_, 0, sizeof header_);
        std::memcpy(header_, "fLaC", 4);
        header_[4] = 0x80;  // last metadata block, STREAMINFO
        header_[7] = 0x22;  // its length
        // Smallest and largest block size are given the same value; 2352 is stored as 09 30 in
        // both.
        header_[8] = u8(block_size >> 8), header_[9] = u8(block_size);
        header_[10] = u8(block_size >> 8), header_[11] = u8(block_size);
        // 20 bits of sample rate (44100), 3 bits channels-1, 5 bits bits-1,
        // 36 bits of total samples (0 = unknown).
        const u32 rate = 44100;
        // 44100 is 0xAC44, so these four bytes come out as 0A C4 42 F0. The 2 in the third byte is
        // the channel count less one, and the F is the low part of 15, the sample width less one.
        header_[18] = u8(rate >> 12);
        header_[19] = u8(rate >> 4);
        header_[20] = u8(((rate & 0xF) << 4) | ((2 - 1) << 1) | ((16 - 1) >> 4));
        header_[21] = u8(((16 - 1) & 0xF) << 4);
    }
    size_t total() const { return sizeof header_ + src_len_; }

    static FLAC__StreamDecoderReadStatus read_cb(const FLAC__StreamDecoder*, FLAC__byte buffer[], size_t* bytes,
                                                 void* user) {
        FlacDecoder* self = static_cast<FlacDecoder*>(user);
        size_t n = 0;
        // A request across the border takes two rounds: 100 bytes asked at position 0 are 42 from
        // the header and 58 from the source, if it has that many.
        while (n < *bytes && self->pos_ < self->total()) {
            if (self->pos_ < sizeof self->header_) {
                size_t k = std::min(*bytes - n, sizeof self->header_ - self->pos_);
                std::memcpy(buffer + n, self->header_ + self->pos_, k);
                n += k;
                self->pos_ += k;
            } else {
                size_t off = self->pos_ - sizeof self->header_;
                size_t k = std::min(*bytes - n, size_t(self->src_len_) - off);
                std::memcpy(buffer + n, self->src_ + off, k);
                n += k;
                self->pos_ += k;
            }
        }
        *bytes = n;
        return n == 0 ? FLAC__STREAM_DECODER_READ_STATUS_END_OF_STREAM : FLAC__STREAM_DECODER_READ_STATUS_CONTINUE;
    }
    static FLAC__StreamDecoderTellStatus tell_cb(const FLAC__StreamDecoder*, FLAC__uint64* offset, void* user) {
        *offset = static_cast<FlacDecoder*>(user)->pos_;
        return FLAC__STREAM_DECODER_TELL_STATUS_OK;
    }
    static FLAC__bool eof_cb(const FLAC__StreamDecoder*, void* user) {
        FlacDecoder* self = static_cast<FlacDecoder*>(user);
        return self->pos_ >= self->total();
    }
    static FLAC__StreamDecoderWriteStatus write_cb(const FLAC__StreamDecoder*, const FLAC__Frame* frame,
                                                   const FLAC__int32* const buffer[], void* user) {
        FlacDecoder* self = static_cast<FlacDecoder*>(user);
        // The frame's own header is checked, not the one made up here. A mono frame would have no
        // second channel buffer to read below.
        if (frame->header.channels != 2 || frame->header.bits_per_sample != 16) {
            self->failed_ = true;
            return FLAC__STREAM_DECODER_WRITE_STATUS_ABORT;
        }
        // A block may hold more samples than are still wanted. With 600 left and a block of 1024,
        // only 600 are written, so dst is not overrun.
        u32 n = std::min<u32>(frame->header.blocksize, self->want_ - self->got_);
        for (u32 i = 0; i < n; ++i) {
            u8* o = self->out_ + size_t(self->got_ + i) * 4;
            for (u32 ch = 0; ch < 2; ++ch) {
                // Bytes are placed by shifting, so the result does not depend on the host: 0x1234
                // is written as 34 12 or 12 34 according to the flag.
                const u16 s = u16(s16(buffer[ch][i]));
                const u8 hi = u8(s >> 8), lo = u8(s);
                o[ch * 2] = self->little_endian_ ? lo : hi;
                o[ch * 2 + 1] = self->little_endian_ ? hi : lo;
            }
        }
        self->got_ += n;
        return FLAC__STREAM_DECODER_WRITE_STATUS_CONTINUE;
    }
    static void error_cb(const FLAC__StreamDecoder*, FLAC__StreamDecoderErrorStatus, void* user) {
        // Any decoding error fails the whole run, even if libFLAC could find the next frame and go
        // on.
        static_cast<FlacDecoder*>(user)->failed_ = true;
    }

    FLAC__StreamDecoder* dec_;
    u8 header_[0x2A] = {};
    // State of a single run, set anew at its start. src_ and out_ are borrowed from the caller and
    // mean nothing once run has returned.
    const u8* src_ = nullptr;
    u32 src_len_ = 0;
    size_t pos_ = 0;
    u8* out_ = nullptr;
    u32 want_ = 0;
    u32 got_ = 0;
    bool little_endian_ = false;
    bool failed_ = false;
};

// The encoder's block size for a buffer: a quarter of its bytes (one stereo
// sample is 4 bytes), halved until it is no larger than `limit`.
u32 flac_block_size(u32 bytes, u32 limit) {
    // 18816 bytes with a limit of 2352 give 4704, halved once to 2352. 4096 bytes with a limit of
    // 2048 give 1024 at once.
    u32 block = bytes / 4;
    while (block > limit) block /= 2;
    return block;
}

// ---- CD codecs ----

enum class CdBase { Zlib, Lzma, Zstd };

class CdCodec : public ChdCodec {
  public:
    explicit CdCodec(CdBase base) : base_(base) {}
    // The source holds the bitmap, the length of the sector stream, the sector stream, and then
    // the subcode stream up to the end. Both streams are unpacked into buf_, then woven into
    // frames in dst.
    chd_error decompress(const u8* src, u32 src_len, u8* dst, u32 dst_len) override {
        const u32 frames = dst_len / CD_FRAME_SIZE;
        // One bit per frame, rounded up to whole bytes: 8 frames need 1 byte, 9 need 2.
        const u32 ecc_bytes = (frames + 7) / 8;
        // The width of the length field follows from the unpacked hunk size: 65535 bytes still use
        // two, 65536 use three.
        const u32 len_bytes = dst_len < 65536 ? 2 : 3;
        const u32 header = ecc_bytes + len_bytes;
        if (frames == 0 || src_len < header) return CHDERR_DECOMPRESSION_ERROR;
        // The length is big-endian. With 8 frames it stands in src[1] and src[2], so 12 34 means
        // 4660 bytes, and the sector stream starts at src[3].
        u32 base_len = (u32(src[ecc_bytes]) << 8) | src[ecc_bytes + 1];
        if (len_bytes > 2) base_len = (base_len << 8) | src[ecc_bytes + 2];
        // The subtraction cannot wrap after the header check above, and passing this test keeps
        // sub_len from wrapping below.
        if (base_len > src_len - header) return CHDERR_DECOMPRESSION_ERROR;
        // Scratch space is needed because the streams hold all sectors and then all subcode, while
        // dst wants each sector followed by its own subcode.
        buf_.resize(size_t(frames) * CD_FRAME_SIZE);
        u8* sectors = buf_.data();
        u8* subcode = sectors + size_t(frames) * CD_MAX_SECTOR_DATA;
        const u8* base_src = src + header;
        const u8* sub_src = base_src + base_len;
        const u32 sub_len = src_len - header - base_len;
        const u32 sector_bytes = frames * CD_MAX_SECTOR_DATA, sub_bytes = frames * CD_MAX_SUBCODE_DATA;

        bool ok = false;
        switch (base_) {
            case CdBase::Zlib:
                ok = inflater_.run(base_src, base_len, sectors, sector_bytes) &&
                     sub_inflater_.run(sub_src, sub_len, subcode, sub_bytes);
                break;
            case CdBase::Lzma:
                // The LZMA variant still packs its subcode with deflate; only the Zstd variant
                // uses its own method for both streams.
                ok = lzma_.run(base_src, base_len, sectors, sector_bytes) &&
                     sub_inflater_.run(sub_src, sub_len, subcode, sub_bytes);
                break;
            case CdBase::Zstd:
                ok = zstd_.run(base_src, base_len, sectors, sector_bytes) &&
                     sub_zstd_.run(sub_src, sub_len, subcode, sub_bytes);
                break;
        }
        if (!ok) return CHDERR_DECOMPRESSION_ERROR;

        for (u32 f = 0; f < frames; ++f) {
            u8* out = dst + size_t(f) * CD_FRAME_SIZE;
            std::memcpy(out, sectors + size_t(f) * CD_MAX_SECTOR_DATA, CD_MAX_SECTOR_DATA);
            std::memcpy(out + CD_MAX_SECTOR_DATA, subcode + size_t(f) * CD_MAX_SUBCODE_DATA, CD_MAX_SUBCODE_DATA);
            // Bits count from the lowest: frame 10 is bit 2 of src[1].
            if (src[f / 8] & (1u << (f % 8))) {
                std::memcpy(out, kCdSyncHeader, sizeof kCdSyncHeader);
                // Has to follow the copy into `out`, since the parity is computed from the
                // sector's mode byte and data and written into the same sector.
                cd_ecc_generate(out);
            }
        }
        // A hunk that is not a whole number of frames has its tail zeroed, so no byte of dst is
        // left unset.
        if (dst_len > frames * CD_FRAME_SIZE) std::memset(dst + frames * CD_FRAME_SIZE, 0, dst_len - frames * CD_FRAME_SIZE);
        return CHDERR_NONE;
    }

  private:
    CdBase base_;
    Inflater inflater_, sub_inflater_;
    LzmaDecoder lzma_;
    ZstdDecoder zstd_, sub_zstd_;
    // Keeps its capacity from hunk to hunk. Because the buffer and decoder states belong to the
    // object, calls on one codec must not overlap.
    std::vector<u8> buf_;
};

class CdFlacCodec : public ChdCodec {
  public:
    // There is no bitmap and no length field here: the FLAC frames start at src[0], and the
    // subcode stream begins where they turn out to end.
    chd_error decompress(const u8* src, u32 src_len, u8* dst, u32 dst_len) override {
        const u32 frames = dst_len / CD_FRAME_SIZE;
        if (frames == 0) return CHDERR_DECOMPRESSION_ERROR;
        const u32 sector_bytes = frames * CD_MAX_SECTOR_DATA, sub_bytes = frames * CD_MAX_SUBCODE_DATA;
        buf_.resize(size_t(frames) * CD_FRAME_SIZE);
        u8* sectors = buf_.data();
        u8* subcode = sectors + sector_bytes;
        // CD audio is stored big-endian; blocks hold a sector's worth of bytes.
        u32 used = 0;
        // Each stereo sample is 4 bytes, hence the division; `false` asks for big-endian output.
        if (!flac_.run(src, src_len, sectors, sector_bytes / 4, flac_block_size(sector_bytes, CD_MAX_SECTOR_DATA),
                       false, &used))
            return CHDERR_DECOMPRESSION_ERROR;
        // `used` is at most src_len, as FlacDecoder::run guarantees, so the remaining length
        // cannot wrap.
        if (!sub_inflater_.run(src + used, src_len - used, subcode, sub_bytes)) return CHDERR_DECOMPRESSION_ERROR;
        for (u32 f = 0; f < frames; ++f) {
            u8* out = dst + size_t(f) * CD_FRAME_SIZE;
            std::memcpy(out, sectors + size_t(f) * CD_MAX_SECTOR_DATA, CD_MAX_SECTOR_DATA);
            std::memcpy(out + CD_MAX_SECTOR_DATA, subcode + size_t(f) * CD_MAX_SUBCODE_DATA, CD_MAX_SUBCODE_DATA);
        }
        if (dst_len > frames * CD_FRAME_SIZE) std::memset(dst + frames * CD_FRAME_SIZE, 0, dst_len - frames * CD_FRAME_SIZE);
        return CHDERR_NONE;
    }

  private:
    FlacDecoder flac_;
    Inflater sub_inflater_;
    std::vector<u8> buf_;
};

// ---- generic codecs: the hunk in one stream, nothing rebuilt ----

class GenericCodec : public ChdCodec {
  public:
    explicit GenericCodec(CdBase base) : base_(base) {}
    // Each decoder succeeds only if it fills exactly dst_len bytes, so a short hunk is reported as
    // an error and not padded.
    chd_error decompress(const u8* src, u32 src_len, u8* dst, u32 dst_len) override {
        bool ok = false;
        switch (base_) {
            case CdBase::Zlib: ok = inflater_.run(src, src_len, dst, dst_len); break;
            case CdBase::Lzma: ok = lzma_.run(src, src_len, dst, dst_len); break;
            case CdBase::Zstd: ok = zstd_.run(src, src_len, dst, dst_len); break;
        }
        return ok ? CHDERR_NONE : CHDERR_DECOMPRESSION_ERROR;
    }

  private:
    CdBase base_;
    Inflater inflater_;
    LzmaDecoder lzma_;
    ZstdDecoder zstd_;
};

// "huff": every byte of the hunk coded with one 8-bit Huffman code whose
// lengths lead the stream.
class HuffCodec : public ChdCodec {
  public:
    chd_error decompress(const u8* src, u32 src_len, u8* dst, u32 dst_len) override {
        ChdBitReader br(src, src_len);
        // The code lengths are read anew for each hunk and leave the bit reader at the first coded
        // byte.
        if (!huff_.import_tree_huffman(br)) return CHDERR_DECOMPRESSION_ERROR;
        for (u32 i = 0; i < dst_len; ++i) dst[i] = u8(huff_.decode(br));
        // Overrun is tested once, after the loop, so on failure dst may already be filled with
        // meaningless bytes.
        return br.overrun() ? CHDERR_DECOMPRESSION_ERROR : CHDERR_NONE;
    }

  private:
    ChdHuffman huff_{CHD_HUFFMAN_MAX_CODES, CHD_HUFFMAN_MAX_BITS};
};

// "flac": the hunk as 16-bit stereo samples; the first byte says in which
// byte order the encoder read them ('L' or 'B'), so they go back that way.
class GenericFlacCodec : public ChdCodec {
  public:
    chd_error decompress(const u8* src, u32 src_len, u8* dst, u32 dst_len) override {
        // The length test comes first so that src[0] exists. dst_len must be a multiple of 4
        // because only whole stereo samples can be written.
        if (src_len < 1 || dst_len % 4 != 0 || (src[0] != 'L' && src[0] != 'B')) return CHDERR_DECOMPRESSION_ERROR;
        u32 used = 0;
        // `used` is filled in because run needs somewhere to store it; nothing follows the frames
        // here, so it is not looked at.
        if (!flac_.run(src + 1, src_len - 1, dst, dst_len / 4, flac_block_size(dst_len, kBlockLimit), src[0] == 'L',
                       &used))
            return CHDERR_DECOMPRESSION_ERROR;
        return CHDERR_NONE;
    }

  private:
    static constexpr u32 kBlockLimit = 2048;
    FlacDecoder flac_;
};

}  // namespace

// The hunk size is not needed because the codecs size their work from dst_len on each call. An
// unknown tag gives null, which the caller has to check before use.
std::unique_ptr<ChdCodec> chd_make_codec(u32 tag, u32 /*hunkbytes*/) {
    switch (tag) {
        case CHD_CODEC_ZLIB: return std::make_unique<GenericCodec>(CdBase::Zlib);
        case CHD_CODEC_LZMA: return std::make_unique<GenericCodec>(CdBase::Lzma);
        case CHD_CODEC_ZSTD: return std::make_unique<GenericCodec>(CdBase::Zstd);
        case CHD_CODEC_HUFFMAN: return std::make_unique<HuffCodec>();
        case CHD_CODEC_FLAC: return std::make_unique<GenericFlacCodec>();
        case CHD_CODEC_CD_ZLIB: return std::make_unique<CdCodec>(CdBase::Zlib);
        case CHD_CODEC_CD_LZMA: return std::make_unique<CdCodec>(CdBase::Lzma);
        case CHD_CODEC_CD_ZSTD: return std::make_unique<CdCodec>(CdBase::Zstd);
        case CHD_CODEC_CD_FLAC: return std::make_unique<CdFlacCodec>();
        default: return nullptr;
    }
}
