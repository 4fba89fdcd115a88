#pragma once
// CWave: WAV files and WAV images in memory, and the home of every PCM
// processor of the suite.
//
// One object reads or writes one WAV stream. The processors keep their state
// in records of their own (Set -> run -> Del, the record owned by the caller
// between Set and Del), so one object serves as the processing context of any
// number of streams; what they share through the object is m_PI, the progress
// callback and the FFT tables.
//
// PCM conventions, followed by every processor:
// - frames are interleaved, channel 0 (left) first;
// - 8-bit samples are unsigned with 128 as zero; 16- and 32-bit samples are
//   signed little-endian; 24-bit samples are signed, packed in 3 bytes;
// - limited results use the symmetric ranges -127..127, -32767..32767,
//   -8388607..8388607, -2147483647..2147483647 (never the most negative value).
//
// Threads: an object has no lock. The file and FFT state belong to one thread
// at a time; conversion, filter and speed records touch no object state except
// the progress callback, so several threads may run them on one object with
// separate records.

#include <cstdint>
#include <cstdio>

class CPitchShift;

// The format record; the first six fields have the order and widths of the
// first 16 bytes of a "fmt " chunk.
struct tagWAVEfmt {
    uint16_t wFormatTag;  // 1 = PCM; 0xFFFE when read from an extensible header
    uint16_t nChnnels;    // 1 or 2
    uint32_t nSamplesPerSec;
    uint32_t nAvgBytesPerSec;  // kept as read, not checked
    uint16_t nBlockAlign;      // kept as read, not checked
    uint16_t nBitsPerSample;   // 8, 16, 24 or 32
    int32_t samples;           // sample frames in the data
};

// Conversion record (SetConvert/Convert/DelConvert).
struct tagConvertPara {
    int32_t srcChannels;
    int32_t srcRate;
    int32_t srcBits;
    int32_t dstChannels;
    int32_t dstRate;
    int32_t dstBits;
    double position;  // read position in source frames, relative to the next block's first frame
    double step;      // srcRate / dstRate
};

// Floating-point FIR filter record (SetFilter/Filter/DelFilter).
struct tagFilterPara {
    int32_t taps;           // 2N + 1
    double* coefficients;   // taps values
    double* history[2];     // per channel ring of taps values
    double* coefficients2;  // band-stop form only: the high-pass half, else null
    double* history2[2];    // band-stop form only, else null
    int32_t ringIndex;      // slot of the newest sample in every ring
    int32_t rate;
    int32_t channels;
    int32_t bits;
};

// Fixed-point low-pass record (SetLowpass/Lowpass/DelLowpass), Q12 taps.
struct tagLowpassPara {
    int32_t taps;
    int32_t* coefficients;
    int32_t* history[2];
    int32_t ringIndex;
    int32_t rate;
    int32_t channels;
    int32_t bits;  // 8 or 16
};

// Pitch shifter record (SetPitch/Pitch/DelPitch).
struct tagPitchPara {
    int32_t channels;
    int32_t rate;
    int32_t bits;
    double ratio;  // frequency ratio, 2.0 = one octave up
    CPitchShift* shifter;
};

// ==== stereo widening, volume and delay effect, equalizer, vocal cut (records) ====

// Virtual stereo record (SetStereo/Stereo/DelStereo).
struct tagStereoPara {
    int64_t* delayLine;  // `length` entries: the side signal 10 ms back. 64-bit so
                         // that L - R of 32-bit stereo input is kept exactly.
    int32_t position;    // current entry
    int32_t length;      // rate / 100, at least 1
    int32_t rate;
    int32_t channels;  // 1 or 2
    int32_t bits;
    int32_t spare;
};

// Volume record (SetVolume/ChangeVolume/Volume/DelVolume).
struct tagVolumePara {
    int32_t channels;
    int32_t rate;  // not used by the processing
    int32_t bits;
    int32_t gain[2];  // per channel, Q8: 256 = unchanged
};

// Settings of the delay effect, filled by the caller. SetEffect writes back
// into it: a rate whose depth is 0 becomes 0, and a rate of 0 becomes 0.0001.
struct tagEffectSet {
    double delay;          // base delay of every channel, ms
    double extraDelay;     // added to the delay of the right channel, ms
    double feedback;       // percent of the delayed signal fed back into the line
    double mix;            // percent of delayed signal in the output
    uint32_t waveform[2];  // per oscillator: 0 cosine, 1 triangle, 2 rising ramp, 3 falling ramp
    double depth[2];       // per oscillator, peak-to-peak delay swing, ms
    double rate[2];        // per oscillator, Hz
};

// Delay effect record (SetEffect/ChangeEffect/Effect/DelEffect).
struct tagEffectPara {
    int32_t lineLength;  // entries of each delay line, at least 1
    double* line[2];     // per channel (null for a missing channel)
    int32_t writePosition;
    int32_t rate;
    int32_t channels;
    int32_t bits;
    double baseDelay;   // samples
    double extraDelay;  // samples
    int32_t waveform[2];
    double depth[2];        // samples
    double period[2];       // samples per oscillator cycle, at least 1
    int32_t phase[2];       // samples into the current cycle
    double* oscillator[2];  // 4096 entries each, in samples
    double feedback;        // feedback percent / 100
    double wet;             // mix / 100
    double dry;             // (100 - mix) / 100
};

// FFT equalizer record (SetEqualizer/.../Equalizer/DelEqualizer).
struct tagEqualizerPara {
    int32_t channels;
    int32_t rate;
    int32_t bits;
    int32_t fftSize;     // N
    int32_t exponent;    // k, N = 2^k
    double overallGain;  // linear
    double* input;       // N/2: the newest half-block of the channel in work
    double* older[2];    // per channel, N/2
    double* newer[2];    // per channel, N/2
    double* frameARe;
    double* frameAIm;
    double* filteredARe;
    double* filteredAIm;
    double* frameBRe;
    double* frameBIm;
    double* filteredBRe;
    double* filteredBIm;
    double* curve;    // N values in dB; entries 1 .. N/2 - 1 are used
    double* factors;  // N linear factors of the FFT bins (all 0 until FinishEqualizerGain)
    double* window;   // sin(i pi / N)
    // Frame A of a step is frame B of the step before, so while the factors
    // stay the same its filtered second half is carried over instead of
    // transformed again (the same values to the bit). Only that half of
    // filtered A real is kept current.
    double* carry[2];             // per channel, N/2: filtered B real, second half, of the last step
    uint32_t carryGeneration[2];  // factorGeneration when carry was made
    uint32_t factorGeneration;    // counts FinishEqualizerGain calls
};

// Vocal cut record (SetVocalcut/Vocalcut/DelVocalcut).
struct tagVocalcut {
    int32_t channels;  // 2
    int32_t rate;
    int32_t bits;
    int32_t centreRatio;  // percent: (|L| - |R|) / (|L| + |R|) x 100 of a centre component
    int32_t tolerance;    // percent, half-width of the accepted ratio window
    double phaseLimit;    // radians
    int32_t lowHz;
    int32_t highHz;
    int32_t centreLevel;  // percent applied to marked bins; 0 cuts by mark strength
    int32_t sideLevel;    // percent applied to unmarked bins
    uint32_t last;        // stored, not read
    int32_t fftSize;      // N
    int32_t exponent;     // k
    double* leftRe;
    double* rightRe;
    double* leftIm;
    double* rightIm;
    double* resultLeftRe;
    double* resultRightRe;
    double* resultLeftIm;
    double* resultRightIm;
    double* window;  // sin(i pi / N)
    int32_t* marks;  // one per bin
};
// ==== end stereo widening, volume and delay effect, equalizer, vocal cut (records) ====

class CWave {
public:
    CWave();
    virtual ~CWave();  // frees the FFT tables; does not close a file (call Close first)

    CWave(const CWave&) = delete;
    CWave& operator=(const CWave&) = delete;

    // ---- members -------------------------------------------------------------
    double m_PI;  // 3.141592653: every window, filter and FFT formula uses this value
    // Optional progress callback (total, done); the owner sets it directly.
    void (*m_ProgressCallBackFunc)(int32_t total, int32_t done);
    int32_t m_Mode;
    FILE* m_File;    // modes 0, 1, 2
    uint8_t* m_Mem;  // modes 4, 5, 6; owned by the caller
    int32_t m_MemPos;
    int64_t m_MemLen;  // bytes of the memory image, -1 when the caller gave none
    tagWAVEfmt m_wave;
    char m_FileName[1024];
    int64_t m_len;               // reading: bytes of sound data; writing: header length (44 or 68)
    int64_t m_ReadOpenFileLen;   // bytes of the file opened for reading; 0 for a memory image
    int64_t m_ReadOpenStartPos;  // file offset of the first data byte
    double* m_SinBuf;
    double* m_CosBuf;
    int32_t m_LastPower;  // exponent the FFT tables were built for, 0 when none

    // Entry i = trunc(4096 * sin(2 pi i / 256)).
    static const int32_t m_ISin[256];

    // ---- files and memory images ----------------------------------------------
    // Modes: 0 read file, 1 write file (44-byte header), 2 write file (68-byte
    // extensible header), 4 read memory image, 5 and 6 write memory image with
    // the 44- or 68-byte header. Returns 0 on success; -1 for a refused mode,
    // a path of 1024 bytes or more, or a file that cannot be opened or created;
    // 1 when the header was rejected (reading) or could not be written
    // (writing), and the object is closed again.
    // A memory image opened here has no known length: the caller guarantees
    // that it holds the whole stream (reading) or room for it (writing).
    int32_t Open(char* pathOrImage, int32_t mode);
    // Memory modes 4, 5 and 6 over an image of `imageBytes` bytes: no read or
    // write ever leaves the image. Same results as Open. Use this for images
    // whose content comes from outside.
    int32_t OpenImage(uint8_t* image, int64_t imageBytes, int32_t mode);
    // Writing modes rewrite the header with the final format and sample count
    // (files are flushed and closed). Returns 0, or -1 when the final header
    // or the flush failed (a full disk shows up here): the file is then
    // incomplete. Closing a closed object returns 0.
    int32_t Close();
    // Bytes delivered; not limited to the data chunk (stop after m_len).
    int32_t Read(uint8_t* buf, int32_t bytes);
    // Returns `bytes`, or 0 when not all were written or no valid format is
    // set (the sample count is then unchanged).
    int32_t Write(uint8_t* buf, int32_t bytes);
    // Mode 0 only: positions the file at the whole sample frame at or before
    // `seconds` (8/16-bit data and 32-bit mono on a multiple of 4 bytes).
    // Returns 0.
    int32_t SeekTo(double seconds);
    // Returns 0, or -1 (format unchanged) unless channels is 1 or 2, bits is
    // 8, 16, 24 or 32 and the rate is positive.
    int32_t SetFormat(int32_t channels, int32_t rate, int32_t bits);
    // samples = n / (bits / 8); returns it, or -1 (unchanged) with no valid format.
    int32_t SetSamples(int32_t n);
    int32_t GetFormat(int32_t* channels, int32_t* rate, int32_t* bits, int64_t* length);
    uint16_t GetFormatTag() { return m_wave.wFormatTag; }
    // 1 when the header at the current position was read and accepted.
    int32_t GetWaveFmt();
    int32_t WriteHeader();            // 1 when all 44 bytes were written
    int32_t WriteHeaderExtensible();  // 1 when all 68 bytes were written
    int32_t GetData(uint8_t* buf, int32_t bytes);
    int32_t PutData(uint8_t* buf, int32_t bytes);
    int32_t Remove();  // deletes m_FileName: 0, or -1
    char* GetFileName() { return m_FileName; }

    // Peak level in percent (0.0 to 100.0) of all samples, of channel 0 or of
    // channel 1 of stereo data. Bits other than 8, 16, 24, 32 give 0.0.
    double GetMaxVolRatio(int32_t bits, void* buf, int32_t bytes);
    double GetMaxVolRatioL(int32_t bits, void* buf, int32_t bytes);
    double GetMaxVolRatioR(int32_t bits, void* buf, int32_t bytes);

    static int32_t Read24BitData(void* buf, int32_t index);
    static uint8_t* Write24BitData(void* buf, int32_t index, int32_t value);

    // ---- conversion and resampling --------------------------------------------
    // Null for rates not above 0 or channel counts other than 1 and 2 (a zero
    // source rate would never advance). Depths are checked per block.
    tagConvertPara* SetConvert(int32_t srcChannels, int32_t srcRate, int32_t srcBits, int32_t dstChannels,
                               int32_t dstRate, int32_t dstBits);
    // Converts one block, `in` and `out` not overlapping; `out` holds
    // floor((n - position) / step) + 2 target frames. Returns bytes written;
    // 0 for an unsupported depth (target depth: record unchanged).
    int32_t Convert(tagConvertPara* para, void* in, void* out, int32_t inBytes);
    int32_t ConvertTo_1_8(tagConvertPara* para, void* in, void* out, int32_t inBytes);
    int32_t ConvertTo_1_16(tagConvertPara* para, void* in, void* out, int32_t inBytes);
    int32_t ConvertTo_1_24(tagConvertPara* para, void* in, void* out, int32_t inBytes);
    int32_t ConvertTo_1_32(tagConvertPara* para, void* in, void* out, int32_t inBytes);
    int32_t ConvertTo_2_8(tagConvertPara* para, void* in, void* out, int32_t inBytes);
    int32_t ConvertTo_2_16(tagConvertPara* para, void* in, void* out, int32_t inBytes);
    int32_t ConvertTo_2_24(tagConvertPara* para, void* in, void* out, int32_t inBytes);
    int32_t ConvertTo_2_32(tagConvertPara* para, void* in, void* out, int32_t inBytes);
    void DelConvert(tagConvertPara* para);

    // ---- FIR filters ------------------------------------------------------------
    // Hamming-windowed sinc, 2N + 1 taps: f2 <= 0 low-pass at f1; f1 <= 0
    // high-pass at f2; f1 >= f2 band-pass between f2 and f1 with the sign of
    // the signal inverted (the players rely on that form as it is);
    // 0 < f1 < f2 band-stop. Null for a rate not above 0, N below 1 or
    // channels other than 1 and 2.
    tagFilterPara* SetFilter(int32_t channels, int32_t rate, int32_t bits, double f1, double f2, int32_t N);
    // Returns `bytes`; `in` may be `out`. Delays the signal by N frames.
    int32_t Filter(tagFilterPara* para, void* in, void* out, int32_t bytes);
    void DelFilter(tagFilterPara* para);
    void SetProgress(int32_t total, int32_t done);
    // Integer low-pass on the sine table for 8- and 16-bit data. Null for a
    // rate not above 0, N below 0 or channels other than 1 and 2.
    tagLowpassPara* SetLowpass(int32_t channels, int32_t rate, int32_t bits, int32_t cutoffHz, int32_t N);
    int32_t Lowpass(tagLowpassPara* para, void* in, void* out, int32_t bytes);
    void DelLowpass(tagLowpassPara* para);
    static int32_t isin(int32_t x);
    static int32_t icos(int32_t x);

    // ---- FFT, pitch shift and speed change ---------------------------------------
    // In place over 2^k values; sign -1: X[j] = sum x[n] e^(+2 pi i j n / N),
    // sign +1 the opposite direction; no scaling. k from 1 to 24.
    void fft(double* re, double* im, int32_t k, int32_t sign);
    // The transform of fft on the tables MakeSinBuf(k) built (nothing is
    // done unless they are built for this k). Reads the object only, so
    // several threads may run it at once.
    void fftWithTables(double* re, double* im, int32_t k, int32_t sign) const;
    void MakeSinBuf(int32_t k);
    static int32_t GetFFTFrameSizeInPower(int32_t rate);
    static int32_t ipow(int32_t base, int32_t exp);
    int32_t Sin(double* in, double* out, int32_t n);
    int32_t Hanning(double* in, double* out, int32_t n);
    int32_t Hamming(double* in, double* out, int32_t n);
    int32_t HammingR(double* in, double* out, int32_t n);
    // The pitch shifter of CPitchShift (PitchShift.h): the frequencies times
    // `ratio`, the length kept, the sound LatencyFrames() late. `speed` is
    // not used (the record is the same for every speed). Null for a rate
    // not above 0, channels other than 1 and 2, or a ratio that is not a
    // finite number above 0.
    tagPitchPara* SetPitch(int32_t channels, int32_t rate, int32_t bits, double ratio, double speed);
    // Writes `bytes` bytes (whole frames of a supported depth) and returns
    // `bytes`; in and out must not overlap.
    int32_t Pitch(tagPitchPara* para, void* in, void* out, int32_t bytes);
    void DelPitch(tagPitchPara* para);
    // Resamples by `speed` with linear interpolation. For speed >= 1 it writes
    // sourceBytes bytes (frames past trunc(sourceBytes / speed) repeat the
    // last one and are not used); for speed < 1, trunc(sourceBytes / speed)
    // rounded down to 4 bytes. Never reads past inCapacity. Returns 0.
    int32_t ChangeSpeed(int32_t bits, int32_t channels, uint8_t* in, int32_t inCapacity, int32_t sourceBytes,
                        float speed, int32_t* unused, uint8_t* out);

    // The seed the spectral processors give srand() on each call:
    // GetTickCount(), unless a test fixed it.
    static unsigned SeedForProcessing();
    static void FixSeedForTest(bool fixed, unsigned seed);

    // ==== stereo widening, volume and delay effect, equalizer, vocal cut ====
    // Every record below is owned by the caller from Set to Del; a record is
    // used by one thread at a time. Set returns null for a rate not above 0
    // or an unsupported channel count; the run operations write nothing for
    // depths other than 8, 16, 24 and 32 and return their byte count; a
    // partial last frame is left untouched.

    // Virtual stereo: half the sum and difference with the side signal 10 ms
    // back, both channels of stereo input inverted in sign. The output is
    // always two channels: Stereo returns `bytes` for stereo input (in place
    // allowed) and 2 x `bytes` for mono input, which needs a separate output
    // of twice the size.
    tagStereoPara* SetStereo(int32_t channels, int32_t rate, int32_t bits);
    int32_t Stereo(tagStereoPara* para, void* in, void* out, int32_t bytes);
    void DelStereo(tagStereoPara* para);

    // Gain per channel in percent (Q8 steps); a negative right volume takes
    // the left one. In place allowed; returns `bytes`.
    tagVolumePara* SetVolume(int32_t channels, int32_t rate, int32_t bits, int32_t volumeLeft, int32_t volumeRight);
    void ChangeVolume(tagVolumePara* para, int32_t volumeLeft, int32_t volumeRight);
    int32_t Volume(tagVolumePara* para, void* in, void* out, int32_t bytes);
    void DelVolume(tagVolumePara* para);

    // Feedback delay line per channel modulated by up to two oscillators.
    // SetEffect and ChangeEffect write back into `set` (see tagEffectSet);
    // ChangeEffect clears the lines and restarts the oscillators. The output
    // is not limited: settings outside mix 0..100 % and feedback >= 0 may
    // wrap. In place allowed; returns `bytes`.
    tagEffectPara* SetEffect(int32_t channels, int32_t rate, int32_t bits, tagEffectSet* set);
    void ChangeEffect(tagEffectPara* para, tagEffectSet* set);
    int32_t Effect(tagEffectPara* para, void* in, void* out, int32_t bytes);
    void IncEffectBuf(tagEffectPara* para);  // one step of the write position and the oscillators
    void DelEffect(tagEffectPara* para);

    // FFT equalizer by fast convolution, late by N/2 frames (N = 1024 at
    // 44.1 and 48 kHz). Settings: ChangeEqualizer (clears the curve), one
    // AddEqualizerGain per band, FinishEqualizerGain (returns N/2), which
    // must run before Equalizer gives sound (until then it gives silence).
    // Blocks split at multiples of N/2 frames give the same output as one
    // block. The FFT tables of the object are used: one thread per object.
    tagEqualizerPara* SetEqualizer(int32_t channels, int32_t rate, int32_t bits, double gainDb);
    tagEqualizerPara* ChangeEqualizer(tagEqualizerPara* para, double gainDb);
    void AddEqualizerGain(tagEqualizerPara* para, double centreHz, double width, double gainDb);
    int32_t FinishEqualizerGain(tagEqualizerPara* para);
    int32_t Equalizer(tagEqualizerPara* para, void* in, void* out, int32_t bytes);
    int32_t Equalizer_OverLap(tagEqualizerPara* para, int32_t channel);
    void DelEqualizer(tagEqualizerPara* para);

    // Spectral centre-channel cut over a whole stereo recording in one call
    // (N = 16384 at 44.1 and 48 kHz). Null unless channels is 2. `in` and
    // `out` may be the same buffer (the call then copies the input).
    // Reseeds the process-wide rand() (see SeedForProcessing). Returns `bytes`.
    tagVocalcut* SetVocalcut(int32_t channels, int32_t rate, int32_t bits, int32_t centreRatio, int32_t tolerance,
                             double phaseLimit, int32_t lowHz, int32_t highHz, int32_t centreLevel, int32_t sideLevel,
                             uint32_t last);
    int32_t Vocalcut(tagVocalcut* para, void* in, void* out, int32_t bytes);
    void DelVocalcut(tagVocalcut* para);
    // ==== end stereo widening, volume and delay effect, equalizer, vocal cut ====

private:
    int32_t OpenCommon(int32_t mode);
    int32_t WriteHeaderBytes(bool extensible);
    double PeakRatio(int32_t bits, const uint8_t* buf, int32_t bytes, int32_t first, int32_t stride);
};
