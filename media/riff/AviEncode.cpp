// ZEM frame encoder: WriteOpenZEM, WriteZEMVideo in the threaded and the
// single-threaded mode, WriteZEMAudio, CloseZEM.
//
// Threaded mode: the caller's thread converts each frame into a buffer of
// its own and queues it; min(processors, 16) Huffman write threads code
// the payloads in parallel and write them strictly in call order (the gate
// on writeTargetFrameNo). Frames in flight are bounded by the thread count
// (at most six DCT frames, whose coefficient buffers are large).
// The DCT codecs transform on the caller's thread, or, once the stage runs,
// on a stage thread fed with pictures the caller has converted (two input
// sets bound what it holds); either way one thread at a time runs the
// transform, in call order, so the bytes are the same. For the other codecs
// the stage converts copies of the caller's pictures (three sets), so the
// caller only copies each picture and returns.
// A frame buffer is shared by its own request and the next frame's (as the
// previous picture; not for DCT+, whose records never read it) and freed
// with its last user.
//
// A frame with no previous picture (the first, or after only empty chunks)
// is written as a key frame whatever the caller asked. Payload buffers are
// sized to each codec's own worst case (content plus header, part table and
// pad; run-length words up to twice the content); a Huffman form is coded
// only after its exact size is known to be smaller than the stored form.

#include <algorithm>
#include <cstring>
#include <new>

#include "AviCodecDetail.h"
#include "BmpUtil.h"
#include "MutexLock.h"

using namespace zemriff::codec;

namespace {

int32_t ProcessorCount()
{
    SYSTEM_INFO info{};
    GetSystemInfo(&info);
    return std::max<int32_t>(1, static_cast<int32_t>(info.dwNumberOfProcessors));
}

// The payload of one DCT frame from its coefficients (threaded mode).
// Codec 6 recodes a large difference as a key frame when that is shorter;
// codecs 6 and 7 offer records from 257 and 2049 bytes on to the Huffman
// coder.
uint32_t EncodeDctPayload(EncodeWork& w, const CDctEnc& enc, int32_t codec, int32_t pixels, short* coef, short* prev,
                          bool* key, const uint8_t** payload)
{
    const size_t recBytes = static_cast<size_t>(enc.RecordBufferBytes());
    uint8_t* rec = w.b.Get(recBytes);
    int len;
    if (*key) {
        len = enc.ExeEncodeAsKeyFrameIn(coef, rec);
    } else {
        const bool plain = codec == 2 || codec == 6;
        len = enc.ExeEncodeAsNotKeyFrameIn(coef, plain ? prev : nullptr, rec);
        if (codec == 6 && len >= pixels / 10) {
            uint8_t* rec2 = w.c.Get(recBytes);
            const int keyLen = enc.ExeEncodeAsKeyFrameIn(coef, rec2);
            if (keyLen >= 0 && keyLen < len) {
                std::swap(w.b, w.c);
                rec = rec2;
                len = keyLen;
                *key = true;
            }
        }
    }
    if (len < 0) len = 0;
    uint8_t* a = w.a.Get(PayloadCapacity(static_cast<size_t>(len)));
    *payload = a;
    const uint32_t flags = *key ? kKeyBit : 0;
    const int minHuffman = codec == 6 ? 257 : codec == 7 ? 2049 : -1;
    if (minHuffman > 0 && len >= minHuffman)
        return BuildPayload(w.huff, rec, static_cast<uint32_t>(len), flags, false, a, true, 8);
    return StoredPayload(rec, static_cast<uint32_t>(len), flags, a);
}

// Bytes ConvertZEFrame reads of one caller picture: RGB32 (which the RGB32
// content copies whatever the input mode), or the 4:2:0 layouts (YV12S,
// YV12A, YV12G) of a luma plane and two chroma planes' worth.
size_t InputPictureBytes(Content kind, int32_t inputMode, int32_t w, int32_t h)
{
    const size_t pixels = static_cast<size_t>(w) * static_cast<size_t>(h);
    if (kind == Content::RGB32 || inputMode == 0 || inputMode == 4) return pixels * 4;
    return pixels + static_cast<size_t>(w / 2) * static_cast<size_t>(h / 2) * 2;
}

// Zeroed bytes after a copied picture: a kernel that reads whole words
// past its last pixel reads the same bytes every frame.
constexpr size_t kCopySlack = 64;

}  // namespace

int32_t CAviFile::ConvertZEFrame(const void* frame, uint8_t* out)
{
    auto* src = static_cast<uint32_t*>(const_cast<void*>(frame));
    tagZemCodecState& st = ZemCodec();
    const int32_t w = m_ZEEncodeCX, h = m_ZEEncodeCY;
    const Content kind = ContentOfCodec(m_ZEEncodeMode);
    const int32_t flag = st.inputMode == 0 ? 0 : 1;
    if (kind == Content::YV12) {
        switch (st.inputMode) {
        case 0:
        case 4:
            CBmpUtil::Raw_RGBtoYV12(src, w, h, out, flag);
            CBmpUtil::Raw_RGBtoYV12Edge(src, w, h, out, flag);
            break;
        case 1: CBmpUtil::Raw_YV12StoYV12(src, w, h, out, 1); break;
        case 2: CBmpUtil::Raw_YV12AtoYV12(src, w, h, out, 1); break;
        case 3: CBmpUtil::Raw_YV12GtoYV12(src, w, h, out, 1); break;
        default: return 0;
        }
    } else if (kind == Content::RGB24) {
        switch (st.inputMode) {
        case 0:
        case 4: CBmpUtil::Raw_RGBtoRGB24(src, w, h, out, flag); break;
        case 1: CBmpUtil::Raw_YV12StoRGB24(src, w, h, out, 1); break;
        case 2: CBmpUtil::Raw_YV12AtoRGB24(src, w, h, out, 1); break;
        case 3: CBmpUtil::Raw_YV12GtoRGB24(src, w, h, out, 1); break;
        default: return 0;
        }
    } else if (kind == Content::RGB32) {
        std::memcpy(out, frame, static_cast<size_t>(w) * h * 4);
    } else {
        return 0;
    }
    return st.contentBytes;
}

void CAviFile::SetInputMode(int32_t mode)
{
    m_InputMode = mode;
    tagZemCodecState& st = ZemCodec();
    st.inputMode = mode;
    if (st.dctEnc) st.dctEnc->SetInputMode(static_cast<unsigned char>(mode));
}

int32_t CAviFile::InitZEEncode(int32_t width, int32_t height, int32_t codec, int32_t quality, int32_t inputMode,
                               int32_t singleThreaded)
{
    tagZemCodecState& st = ZemCodec();
    int64_t content = ZEMContentSize(codec, width, height);
    st.dctEnc.reset();
    if (ContentOfCodec(codec) == Content::Dct) {
        // Direct use in the single-threaded mode; otherwise each frame's
        // coefficients go to a buffer of its own for the writer threads.
        st.dctEnc = std::make_unique<CDctEnc>();
        // Bands on worker threads pay off from about VGA on.
        const int32_t threads = static_cast<int64_t>(width) * height >= 640 * 480 ? ProcessorCount() : 0;
        const int set = st.dctEnc->InitEncode(width, height, threads,
                                              static_cast<unsigned>(CDctEnc::DctModeOfCodec(codec)), inputMode,
                                              singleThreaded ? 1u : 0u, 0);
        st.dctEnc->SetUserQuality(quality);
        content = st.dctEnc->CoefBufferBytes();
        // A refused worker start or no memory: the encoder is not usable.
        if (set != 0 || st.dctEnc->RecordBufferBytes() <= 0) content = 0;
    }
    SetInputMode(inputMode);
    if (content <= 0 || content > 0x1FFFFFFF / 2) return 0;
    m_ZEEncodeCX = width;
    m_ZEEncodeCY = height;
    m_ZEEncodeMode = codec;
    m_ZEEncodeBufNo = 0;
    st.contentBytes = static_cast<int32_t>(content);
    st.havePrev = false;
    st.frame[0].reset();
    st.frame[1].reset();
    if (singleThreaded && ContentOfCodec(codec) != Content::Dct) {
        for (auto& f : st.frame) f = NewFrameBuf(FrameBufBytes(content), 0);
    }
    return 1;
}

void CAviFile::EndZEEncode()
{
    if (!m_ZemCodec) return;
    tagZemCodecState& st = *m_ZemCodec;
    if (st.dctEnc) {
        // The coefficient buffers of the threaded mode are ours, not the coder's.
        if (!m_ForFull) st.dctEnc->m_pDctData = st.dctEnc->m_pDctDataNew = nullptr;
        st.dctEnc->EndEncode(m_ForFull ? 1u : 0u);
    }
    st.dctEnc.reset();
    st.frame[0].reset();
    st.frame[1].reset();
    st.oldEncodeBuf.reset();
    st.framePool.clear();
    st.work.a = Bytes{};
    st.work.b = Bytes{};
    st.work.c = Bytes{};
    st.dctRecord = Bytes{};
    st.dctRecord2 = Bytes{};
    m_ZEEncodeMode = -1;
}

int32_t CAviFile::WriteOpenZEM(const char* path, int32_t width, int32_t height, double fps, int32_t codec,
                               int32_t quality, int32_t sampleRate, int32_t channels, int32_t bits, int32_t adpcm,
                               int32_t inputMode, int32_t singleThreaded)
{
    if (m_FileOpen) return 0;
    if (ContentOfCodec(codec) == Content::None) return 0;
    if (inputMode < 0 || inputMode > 4) return 0;
    const int32_t processors = ProcessorCount();
    if (processors == 1) singleThreaded = 1;
    m_ForFull = singleThreaded ? 1 : 0;
    m_HuffmanWriteThreadNum = 0;
    // The write threads start before the file is made, so that a refused
    // start leaves nothing on disk; they wait for frames until then.
    int32_t writers = std::min(processors, 16);
    if (m_HuffmanWriteThreadWish > 0) writers = std::min(writers, m_HuffmanWriteThreadWish);
    if (!m_ForFull && !StartHuffmanWriteThreads(writers)) return 0;
    if (!WriteOpenZEMContainer(path, width, height, fps, codec, sampleRate, channels, bits, adpcm)) {
        StopHuffmanWriteThreads();
        return 0;
    }
    if (!InitZEEncode(width, height, codec, quality, inputMode, m_ForFull)) {
        Close();
        return 0;
    }
    return 1;
}

int32_t CAviFile::StartHuffmanWriteThreads(int32_t n)
{
    tagZemCodecState& st = ZemCodec();
    st.curFrameNo = st.writeTargetFrameNo = 0;
    st.busy = 0;
    st.stopWriters = false;
    st.queue.clear();
    st.oldEncodeBuf.reset();
    st.writerWork.clear();
    for (int32_t k = 0; k < n; ++k) st.writerWork.push_back(std::make_unique<EncodeWork>());
    for (int32_t k = 0; k < n; ++k) {
        if (!st.writers.Start("huffman writer", [this, k] { HuffmanWriteThread(k); })) {
            StopHuffmanWriteThreads();
            return 0;
        }
    }
    m_HuffmanWriteThreadNum = n;
    return 1;
}

// One Huffman write thread: codes the requests it takes and writes them in
// call order, until the queue is empty and the threads are told to stop.
void CAviFile::HuffmanWriteThread(int32_t k)
{
    tagZemCodecState& s = *m_ZemCodec;
    EncodeWork& work = *s.writerWork[static_cast<size_t>(k)];
    for (;;) {
        WriteReq r;
        {
            std::unique_lock<std::mutex> lock(s.gate);
            s.workCv.wait(lock, [&s] { return !s.queue.empty() || s.stopWriters; });
            if (s.queue.empty()) return;
            r = std::move(s.queue.front());
            s.queue.pop_front();
        }
        const uint8_t* payload = nullptr;
        uint32_t size = 0;
        bool key = r.key;
        if (r.size > 0 && s.dctEnc)
            size = EncodeDctPayload(work, *s.dctEnc, m_ZEEncodeMode, m_ZEEncodeCX * m_ZEEncodeCY,
                                    reinterpret_cast<short*>(r.cur->data()),
                                    r.prev ? reinterpret_cast<short*>(r.prev->data()) : nullptr, &key, &payload);
        else if (r.size > 0)
            size = EncodePayload(work, m_ZEEncodeMode, r.cur->data(), r.prev ? r.prev->data() : nullptr,
                                 static_cast<uint32_t>(r.size), &key, &payload, true);
        {
            // In call order; a write that waits for the disk holds up
            // only the writers behind it, not the queue.
            std::unique_lock<std::mutex> order(s.orderLock);
            s.orderCv.wait(order, [&s, &r] { return s.writeTargetFrameNo == r.frameNo; });
            WriteStream(0, key ? 1 : 0, size, payload);
            ++s.writeTargetFrameNo;
        }
        s.orderCv.notify_all();
        r.prev.reset();
        {
            std::lock_guard<std::mutex> lock(s.gate);
            --s.busy;
        }
        s.roomCv.notify_all();
    }
}

int32_t CAviFile::WriteZEMVideo(const void* frame, int32_t key)
{
    if (!m_WriteOpen || m_ZEEncodeMode < 0) return 0;
    if (m_ForFull) return WriteZEMVideoFull(frame, key);
    if (m_HuffmanWriteThreadNum == 0) return 0;
    CMutexLock videoLock(m_VideoWriteMutex);
    if (m_ZemCodec->stageOn) return QueueTransform(frame, key);
    WriteReq r;
    key = MakeWriteRequest(frame, frame != nullptr, key, &r);
    QueueWriteRequest(std::move(r));
    return frame && key ? 1 : 0;
}

int32_t CAviFile::MakeWriteRequest(const void* frame, bool picture, int32_t key, WriteReq* out)
{
    tagZemCodecState& st = *m_ZemCodec;
    WriteReq& r = *out;
    if (!picture) return 0;
    // A difference needs a previous picture: the first frame is a key.
    if (!st.oldEncodeBuf) key = 1;
    for (auto& b : st.framePool) {
        if (b.use_count() == 1) {
            r.cur = b;
            break;
        }
    }
    if (!r.cur) {
        // The transform writes every coefficient; a conversion of an odd
        // size leaves bytes of the content alone, which stay cleared.
        const size_t written = st.dctEnc ? static_cast<size_t>(st.dctEnc->CoefBytes()) : 0;
        r.cur = NewFrameBuf(FrameBufBytes(static_cast<size_t>(st.contentBytes)), written);
        st.framePool.push_back(r.cur);
    }
    if (st.dctEnc) {
        // The transform runs here, the entropy coding on a writer thread.
        CDctEnc& enc = *st.dctEnc;
        auto* coef = reinterpret_cast<short*>(r.cur->data());
        auto* pic = static_cast<unsigned int*>(const_cast<void*>(frame));
        if (!key) {
            enc.m_pDctDataNew = coef;
            if (enc.ExeDCTAsNotKeyFrame(pic) < 0) {
                enc.m_ForcedKey = 1;  // a DCT+ frame unfit for prediction
                key = 1;
            }
        }
        if (key) {
            enc.m_NotKeyCount = 0;
            enc.m_pDctData = coef;
            enc.ExeDCTAsKeyFrame(pic);
            enc.m_ForcedKey = 0;
        }
        r.size = 1;
    } else {
        r.size = ConvertZEFrame(frame, r.cur->data());
    }
    r.key = key != 0;
    // The DCT+ records never read the previous coefficients: not holding
    // them lets a coded frame's buffer go back to the pool at once.
    const bool plusDct = m_ZEEncodeMode == 3 || m_ZEEncodeMode == 7;
    if (!key && !plusDct) r.prev = st.oldEncodeBuf;
    st.oldEncodeBuf = r.cur;
    return key;
}

void CAviFile::QueueWriteRequest(WriteReq&& r)
{
    tagZemCodecState& st = *m_ZemCodec;
    {
        std::unique_lock<std::mutex> lock(st.gate);
        // A DCT frame holds a coefficient buffer of two bytes a sample
        // until it is written; six in flight keep the writers busy.
        const int32_t limit = st.dctEnc ? std::min<int32_t>(m_HuffmanWriteThreadNum, 6) : m_HuffmanWriteThreadNum;
        st.roomCv.wait(lock, [&st, limit] { return st.busy < limit; });
        r.frameNo = st.curFrameNo++;
        ++st.busy;
        st.queue.push_back(std::move(r));
    }
    st.workCv.notify_one();
}

int32_t CAviFile::StartTransformStage()
{
    if (!m_WriteOpen || m_ForFull || m_HuffmanWriteThreadNum == 0 || !m_ZemCodec) return 0;
    CMutexLock videoLock(m_VideoWriteMutex);
    tagZemCodecState& st = *m_ZemCodec;
    if (st.stageOn) return 1;
    // DCT: two sets, one the caller fills while the transform reads the
    // other; each further set would only hold one more picture in memory.
    // A copy is quick beside the conversion, so a third copy set lets the
    // caller's decoder run a picture further ahead. Copy sets are sized at
    // their first picture (the input mode is set after the open).
    const int32_t sets = st.dctEnc ? 2 : 3;
    st.inputSets.clear();
    st.freeSets.clear();
    try {
        st.inputSets.resize(static_cast<size_t>(sets));
        if (st.dctEnc) {
            for (auto& set : st.inputSets) {
                set.resize(st.dctEnc->InputPlaneBytes());
                st.dctEnc->InitInputPlanes(set.data());
            }
        }
    } catch (const std::bad_alloc&) {
        st.inputSets.clear();
        return 0;
    }
    for (int32_t k = 0; k < sets; ++k) st.freeSets.push_back(k);
    st.stopStage = false;
    st.stageBusy = false;
    st.stageHadPicture = static_cast<bool>(st.oldEncodeBuf);
    if (!st.stage.Start("dct transform", [this] { TransformStageThread(); })) {
        st.inputSets.clear();
        st.freeSets.clear();
        return 0;
    }
    st.stageOn = true;
    return 1;
}

int32_t CAviFile::QueueTransform(const void* frame, int32_t key)
{
    tagZemCodecState& st = *m_ZemCodec;
    tagZemCodecState::StageJob job;
    job.key = key;
    if (frame) {
        {
            std::unique_lock<std::mutex> lock(st.stageLock);
            st.stageCv.wait(lock, [&st] { return !st.freeSets.empty(); });
            job.set = st.freeSets.back();
            st.freeSets.pop_back();
        }
        // The set is the caller's until queued: the stage reads it only then.
        auto& set = st.inputSets[static_cast<size_t>(job.set)];
        if (st.dctEnc) {
            st.dctEnc->ConvertPicture(static_cast<unsigned int*>(const_cast<void*>(frame)), set.data());
        } else {
            const size_t bytes = InputPictureBytes(ContentOfCodec(m_ZEEncodeMode), st.inputMode, m_ZEEncodeCX,
                                                   m_ZEEncodeCY);
            try {
                if (set.size() < bytes + kCopySlack) set.resize(bytes + kCopySlack);
            } catch (const std::bad_alloc&) {
                {
                    std::lock_guard<std::mutex> lock(st.stageLock);
                    st.freeSets.push_back(job.set);
                }
                st.stageCv.notify_all();
                return 0;
            }
            std::memcpy(set.data(), frame, bytes);
        }
    }
    {
        std::lock_guard<std::mutex> lock(st.stageLock);
        st.stageQueue.push_back(job);
    }
    st.stageCv.notify_all();
    if (!frame) return 0;
    const bool first = !st.stageHadPicture;
    st.stageHadPicture = true;
    return key || first ? 1 : 0;
}

void CAviFile::TransformStageThread()
{
    tagZemCodecState& st = *m_ZemCodec;
    for (;;) {
        tagZemCodecState::StageJob job;
        {
            std::unique_lock<std::mutex> lock(st.stageLock);
            st.stageCv.wait(lock, [&st] { return !st.stageQueue.empty() || st.stopStage; });
            if (st.stageQueue.empty()) return;
            job = st.stageQueue.front();
            st.stageQueue.pop_front();
            st.stageBusy = true;
        }
        const bool picture = job.set >= 0;
        uint8_t* set = picture ? st.inputSets[static_cast<size_t>(job.set)].data() : nullptr;
        if (picture && st.dctEnc) st.dctEnc->UseInputPlanes(set);
        WriteReq r;
        MakeWriteRequest(st.dctEnc ? nullptr : set, picture, job.key, &r);
        if (picture) {
            std::lock_guard<std::mutex> lock(st.stageLock);
            st.freeSets.push_back(job.set);
        }
        st.stageCv.notify_all();
        QueueWriteRequest(std::move(r));
        {
            std::lock_guard<std::mutex> lock(st.stageLock);
            st.stageBusy = false;
        }
        st.stageCv.notify_all();
    }
}

void CAviFile::StopTransformStage()
{
    if (!m_ZemCodec) return;
    tagZemCodecState& st = *m_ZemCodec;
    if (!st.stageOn) return;
    {
        std::lock_guard<std::mutex> lock(st.stageLock);
        st.stopStage = true;
    }
    st.stageCv.notify_all();
    st.stage.WaitAll();
    if (st.dctEnc) st.dctEnc->UseInputPlanes(nullptr);
    st.inputSets.clear();
    st.freeSets.clear();
    st.stageOn = false;
}

int32_t CAviFile::WriteZEMVideoFull(const void* frame, int32_t key)
{
    CMutexLock videoLock(m_VideoWriteMutex);
    if (!frame) {
        WriteStream(0, 0, 0, nullptr);
        return 0;
    }
    bool isKey = key != 0;
    const uint8_t* payload = nullptr;
    const uint32_t size = EncodeFramePayloadFull(frame, &isKey, &payload);
    WriteStream(0, isKey ? 1 : 0, size, payload);
    return isKey ? 1 : 0;
}

uint32_t CAviFile::EncodeFramePayloadFull(const void* frame, bool* key, const uint8_t** payload)
{
    tagZemCodecState& st = *m_ZemCodec;
    // A difference needs a previous picture: the first frame is a key.
    if (!st.havePrev) *key = true;
    uint32_t bytes;
    if (st.dctEnc) {
        bytes = EncodeDctPayloadFull(frame, key, payload);
    } else {
        const int32_t cur = m_ZEEncodeBufNo ^ 1;
        uint8_t* curBuf = st.frame[cur]->data();
        const uint32_t size = static_cast<uint32_t>(ConvertZEFrame(frame, curBuf));
        bytes = EncodePayload(st.work, m_ZEEncodeMode, curBuf, *key ? nullptr : st.frame[cur ^ 1]->data(), size, key,
                              payload, false);
        m_ZEEncodeBufNo = cur;
    }
    st.havePrev = true;
    return bytes;
}

uint32_t CAviFile::EncodeDctPayloadFull(const void* frame, bool* key, const uint8_t** payload)
{
    tagZemCodecState& st = *m_ZemCodec;
    CDctEnc& enc = *st.dctEnc;
    const int32_t codec = m_ZEEncodeMode;
    auto* pic = static_cast<unsigned int*>(const_cast<void*>(frame));
    const size_t recBytes = static_cast<size_t>(enc.RecordBufferBytes());
    uint8_t* rec = nullptr;
    const int len = EncodeDctRecord(enc, codec, pic, int64_t(m_ZEEncodeCX) * m_ZEEncodeCY, key,
                                    st.dctRecord.Get(recBytes), st.dctRecord2.Get(recBytes), &rec);
    const uint32_t flags = *key ? kKeyBit : 0;
    uint8_t* out = st.work.a.Get(PayloadCapacity(static_cast<size_t>(len)));
    *payload = out;
    if ((codec == 6 || codec == 7) && len >= 257)
        return BuildPayload(st.work.huff, rec, static_cast<uint32_t>(len), flags, false, out, true, 1);
    return StoredPayload(rec, static_cast<uint32_t>(len), flags, out);
}

int32_t CAviFile::InitZEEncode(int32_t width, int32_t height, int32_t codec, int32_t quality)
{
    if (m_WriteOpen || width < 1 || height < 1) return 0;
    if (ContentOfCodec(codec) == Content::None) return 0;
    // A previous set-up of this object goes first (its buffers are freed
    // in the mode they were made in).
    EndZEEncode();
    m_ForFull = 1;
    if (!InitZEEncode(width, height, codec, quality, 0, 1)) {
        EndZEEncode();
        return 0;
    }
    return 1;
}

int32_t CAviFile::EncodeZEFrameFull(const void* frame, bool key, void* out, int32_t capacity, int32_t* keyOut)
{
    if (!frame || !out || m_WriteOpen || m_ZEEncodeMode < 0 || !m_ForFull || !m_ZemCodec) return -1;
    CMutexLock videoLock(m_VideoWriteMutex);
    const uint8_t* payload = nullptr;
    const uint32_t size = EncodeFramePayloadFull(frame, &key, &payload);
    if (size > 0x7fffffffu || (capacity >= 0 && size > static_cast<uint32_t>(capacity))) return -1;
    std::memcpy(out, payload, size);
    if (keyOut) *keyOut = key ? 1 : 0;
    return static_cast<int32_t>(size);
}

int32_t CAviFile::EncodeZEKeyFrameFull(const void* frame, void* out, int32_t capacity, int32_t* key)
{
    return EncodeZEFrameFull(frame, true, out, capacity, key);
}

int32_t CAviFile::EncodeZENotKeyFrameFull(const void* frame, void* out, int32_t capacity, int32_t* key)
{
    return EncodeZEFrameFull(frame, false, out, capacity, key);
}

int32_t CAviFile::WriteZEMAudio(const void* pcm, int32_t bytes)
{
    if (!m_WriteOpen || bytes < 0 || (bytes > 0 && !pcm)) return 0;
    CMutexLock audioLock(m_AudioWriteMutex);
    int32_t r;
    if (m_AdpcmEncodeMode) {
        std::vector<uint8_t> block(static_cast<size_t>(bytes) / 4 + 4 * 2 + 16);
        const int n = m_Adpcm.Encode(pcm, bytes, m_AdpcmEncodeMode, block.data());
        r = WriteStream(1, 1, static_cast<uint32_t>(n), block.data());
    } else {
        r = WriteStream(1, 1, static_cast<uint32_t>(bytes), pcm);
    }
    return r;
}

int32_t CAviFile::CloseZEM()
{
    const int32_t r = Close();
    EndZEEncode();
    return r;
}

void CAviFile::WaitHuffmanWriteIdle()
{
    if (!m_ZemCodec || m_HuffmanWriteThreadNum == 0) return;
    tagZemCodecState& st = *m_ZemCodec;
    if (st.stageOn) {
        std::unique_lock<std::mutex> lock(st.stageLock);
        st.stageCv.wait(lock, [&st] { return st.stageQueue.empty() && !st.stageBusy; });
    }
    std::unique_lock<std::mutex> lock(st.gate);
    st.roomCv.wait(lock, [&st] { return st.busy == 0; });
}

void CAviFile::StopHuffmanWriteThreads()
{
    if (!m_ZemCodec) return;
    // The stage's queued frames go to the writers first.
    StopTransformStage();
    tagZemCodecState& st = *m_ZemCodec;
    {
        std::lock_guard<std::mutex> lock(st.gate);
        st.stopWriters = true;
    }
    st.workCv.notify_all();
    st.writers.WaitAll();
    st.writerWork.clear();
    st.oldEncodeBuf.reset();
    st.framePool.clear();
    m_HuffmanWriteThreadNum = 0;
}
