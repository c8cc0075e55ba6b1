#pragma once

#include "plugin/processor/text/CpuFeatures.h"
#include "plugin/ui/centre/BufferRenderer.h"
#include "plugin/ui/centre/SpectrumMode.h"
#include "plugin/ui/RealFft.h"

#include <juce_dsp/juce_dsp.h>

#include <array>
#include <cstdint>
#include <vector>

namespace qw::ui {

namespace detail {

enum class Rounding
{
    nearest, // ties to even
    down,
    up
};

// x rounded and held to lo..hi; a NaN gives lo, so no non-finite value is
// ever converted to an integer.
int heldIndex(double x, int lo, int hi, Rounding how);

}

// One constant-Q kernel: a Hann-windowed complex sinusoid run on one level of
// the decimation pyramid.
struct SpectralKernel
{
    int octave = 0;
    int length = 0;
    std::vector<float> cosine;
    std::vector<float> sine;
};

// The inputs a grain band-pass's magnitude over the picture's rows is made
// from.
struct ResponseKey
{
    float sampleRate = 0.0f;
    float filterFrequency = 0.0f;
    float filterQ = 0.0f;
    float rate = 0.0f;
    SpectrumMode mode = SpectrumMode::lin;
    bool operator==(ResponseKey const&) const = default;
};

// A grain band-pass's magnitude over the picture's rows, keyed by what it was
// computed from.
struct GrainResponse : ResponseKey
{
    std::array<float, 256> response {};
    bool valid = false;
};

// The frozen capture as a picture of 512 time columns by 256 frequency rows
// (row 0 highest), in one of three scales fixed for the renderer's life
// (SpectrumMode): "lin" (1024-point transforms, linear to Nyquist), "log" (16384 points, 20 Hz
// to Nyquist on a log axis) and "cqt" (semitone kernels from 20 Hz, each on a
// decimated copy of the capture slow enough for it to stay short). Levels are
// kept in dB; commit picks the display range from the picture's own
// percentiles and renders a white image whose alpha is the level, so paint
// only tints and stretches it. A growing capture recomputes only the columns
// whose analysis can see new samples, and the decimated copies keep what
// they already hold. Fills read the bank under the engine's capture lock, so
// their cost is the lock's hold: columns are shared over a small pool of
// workers, each with its own buffers, which leaves every column's result the
// same whichever thread or fill computed it. Message thread only (the pool
// works only inside a fill, which waits for it).
//
// The grain highlights (SpectrogramHighlights.cpp) lift the picture's own
// energy inside each sounding grain, weighted across the grain by a
// half-sine and over the rows by the grain's band-pass.
//
// The lanes: the decimation runs eight or four (wideDecimation, see
// SpectrogramDecimation.h); the highlights' sums run eight where the
// processor has AVX and four elsewhere, and
// SpectrogramHighlightsTests.TheFastPathAgreesWithThePlainOrder and
// TheColourStageEqualsThePlainOneBitForBit hold them to the plain order in
// the width the processor runs; the transform path's agreement with the
// plain order is TheFastTransformPathAgreesWithThePlainOrder.
class SpectrogramRenderer final : public BufferRenderer
{
public:
    static constexpr int kColumns = 512;
    static constexpr int kRows = 256;
    static constexpr int kCells = kColumns * kRows;
    static constexpr float kFloorDb = -100.0f;
    static constexpr int kResponseCacheSize = 128;

    explicit SpectrogramRenderer(SpectrumMode spectrumMode);
    ~SpectrogramRenderer() override;

    void prepare(BufferSource const& source) override;
    void extend(BufferSource const& source, int fromColumn) override;
    void commit() override;
    void discardPending() override;
    void paint(juce::Graphics& g, juce::Rectangle<float> area) override;
    bool hasAmplitudeAxis() const override { return false; }
    // The picture is drawn over its opaque background colour.
    bool paintsOpaque() const override { return ! image.isNull() && background.isOpaque(); }
    void beginGrainHighlights(juce::Rectangle<float> area) override;
    void endGrainHighlights(juce::Graphics& g, juce::Rectangle<float> area, juce::Colour colour) override;
    void paintGrainHighlight(juce::Graphics& g, juce::Rectangle<float> area, juce::Rectangle<float> grain,
                             float opacity, juce::Colour colour, float filterFrequency, float filterQ, float rate,
                             int grainCount) override;
    void setVisualTheme(VisualPalette const& palette, juce::Colour background) override;

    void fillColumns(BufferSource const& source, int firstColumn);
    bool canReusePyramids(BufferSource const& source) const;

    // The picture rows first..last (inclusive) that row y of an h-row
    // reduction of the picture takes.
    static std::pair<int, int> reducedRows(int y, int h);
    // The 8-bit picture alpha as a highlight weight, 1 - (1 - a/255)^2.25.
    static float highlightInk(int alpha);
    // The picture reduced to h rows as paint draws it (the full picture from
    // 256 rows on), made when missing or of another height.
    juce::Image const& pictureForRows(int h);

    juce::Colour tint;
    juce::Colour background;
    std::vector<SpectralKernel> kernels;
    std::vector<float> kernelMagnitudes;
    std::array<int, kRows> rowKernel {};
    juce::dsp::FIR::Coefficients<float>::Ptr decimationFilter;
    float kernelSampleRate = 0.0f;
    std::vector<std::vector<std::vector<float>>> pyramids;
    int pyramidTotalSamples = 0;
    int pyramidValidSamples = 0;
    float pyramidSampleRate = 0.0f;
    bool pyramidsCommitted = false;
    bool pyramidsPending = false;
    // Whether the decimation runs eight lanes (on processors with AVX, the
    // default there); false takes four, which gives the same levels.
    bool wideDecimation = qw::cpu::hasAvx();
    SpectrumMode mode = SpectrumMode::lin;

    std::array<GrainResponse, kResponseCacheSize> responseCache {};
    std::uint64_t responseCacheNext = 0;
    std::array<float, kRows> flatResponse {};
    std::array<float, kRows> rowFrequencies {};
    float rowFrequencySampleRate = 0.0f;
    SpectrumMode rowFrequencyMode = SpectrumMode::lin;
    bool rowFrequenciesValid = false;
    std::array<float, kRows> scratchResponse {};

    RealFft const* fft = nullptr;
    int fftSize = 0;
    std::vector<float> window;
    std::vector<float> committedLevels;
    std::vector<float> pendingLevels;
    juce::Image image;
    juce::Image scaledImage;
    // The picture as paint last drew it into a pixel-aligned area: tinted
    // over the background and stretched, with what it was made from.
    juce::Image tintedPicture;
    juce::Image tintedFrom;
    std::pair<juce::Colour, juce::Colour> tintedColours;

    juce::Image highlightImage;
    // The highlight image stretched to the pixels of an unscaled, pixel-aligned
    // area, with the interpolation the renderer's stretched draw uses, and
    // the source positions of its columns and rows in 1/256 pixel.
    juce::Image stretchedHighlights;
    std::vector<int> stretchPositions;
    std::vector<int> stretchRows;
    // Per pixel of the stretch: the two columns it blends and their weights;
    // and each task's blend of two rows, per column and channel.
    struct StretchTap
    {
        int left = 0;
        int right = 0;
        float leftWeight = 0.0f;
        float rightWeight = 0.0f;
    };
    std::vector<StretchTap> stretchTaps;
    // The runs of lit pixels the clip shows, relative to the area.
    std::vector<std::pair<int, int>> stretchSpans;
    // The runs of pixels that read a column with grain weight, relative to
    // the area.
    std::vector<std::pair<int, int>> litPixelSpans;
    std::vector<float> stretchBlend;
    std::array<float, kColumns> columnWeight {};
    // Per column of the pass as it ends: its weight e, exp(-1.2 e), and the
    // alpha's scale A and divisor Y.
    struct ColumnTone
    {
        float e = 0.0f;
        float f = 0.0f;
        float A = 0.0f;
        float Y = 0.0f;
    };
    std::array<ColumnTone, kColumns> columnTones {};
    std::vector<float> highlightBuffer;
    // Per column: highlightImage may hold pixels that are not transparent
    // there; highlightBuffer may hold values other than 0 there. Only such
    // columns are cleared when a pass leaves them without grains.
    std::array<std::uint8_t, kColumns> highlightImageInked {};
    std::array<std::uint8_t, kColumns> highlightBufferDirty {};
    // Runs of picture columns (end excluded) the open pass clears or fills.
    std::vector<std::pair<int, int>> highlightClearSpans;
    std::vector<std::pair<int, int>> highlightLitSpans;
    // The pixel columns of the pass's area that show through the clip (x in
    // the graphics' coordinates, end excluded), and the picture columns they
    // read, merged: the clip of a repaint is often strips far apart.
    std::vector<std::pair<int, int>> highlightPixelSpans;
    std::vector<std::pair<int, int>> highlightColumnSpans;
    bool highlightPassOpen = false;
    // The open pass's grains, those sharing one response summed per column:
    // the per-cell products are made once per response, when the pass ends.
    struct HighlightGroup
    {
        std::uint64_t serial = 0;
        int first = 0;
        int last = 0;
        std::array<float, kRows> response {};
        std::array<float, kColumns> weight {};
        // What its response was made from (all zero for the flat one), and
        // whether that says all about it (finite inputs).
        ResponseKey key {};
        bool keyed = false;
        // Its entry of groupProducts, and whether the pass computes it.
        int products = -1;
        bool freshProducts = false;
    };
    // Per buffer row and column of a group's span, the largest response x
    // ink over the picture rows the buffer row takes: it depends only on the
    // response, the picture, the pass's height and the span, not on where
    // the grains' weights fall, so it is kept while they stay the same (a
    // grain's window stays put while it sounds).
    struct GroupProducts
    {
        ResponseKey key {};
        std::array<float, kRows> response {};
        std::uint64_t picture = 0;
        int first = 0;
        int last = 0;
        int rows = 0;
        bool valid = false;
        bool used = false;
        std::vector<float> values;
    };
    std::vector<GroupProducts> groupProducts;
    // Counts the committed pictures (their cellInk), so that kept products
    // never outlive theirs.
    std::uint64_t pictureSerial = 0;
    // sin and cos of each row's phase step for one rate, at one sample rate
    // and mode: a response only combines them with its own filter.
    struct RowPhases
    {
        float sampleRate = 0.0f;
        float rate = 0.0f;
        SpectrumMode mode = SpectrumMode::lin;
        bool valid = false;
        std::uint64_t lastUse = 0;
        std::array<double, kRows> sine {};
        std::array<double, kRows> cosine {};
    };
    std::array<RowPhases, 4> rowPhases {};
    std::uint64_t rowPhaseUses = 0;
    std::vector<HighlightGroup> highlightGroups;
    int highlightGroupCount = 0;
    // The open pass's grains in call order; their half-sine weights are
    // summed per column when the pass ends.
    struct PendingGrain
    {
        int group = 0;
        int first = 0;
        int last = 0;
        float weight = 0.0f;
        float areaX = 0.0f;
        float areaWidth = 0.0f;
        float grainX = 0.0f;
        float grainWidth = 0.0f;
    };
    std::vector<PendingGrain> pendingGrains;
    // Identifies each computed response (0: the flat one), so that grains
    // share a group only while their response is the same.
    std::array<std::uint64_t, kResponseCacheSize> responseSerials {};
    std::uint64_t nextResponseSerial = 1;
    // highlightInk of every cell of the committed picture, row-major.
    std::vector<float> cellInk;

    float pendingSampleRate = 48000.0f;
    float committedSampleRate = 48000.0f;

private:
    struct RowBins
    {
        int lo = 1;
        int hi = 1;
    };

    // Per channel and level, one past the last non-zero sample: a kernel
    // that starts there reads only zeros (the part of a capture not yet
    // copied) and is skipped with the same result.
    std::vector<std::vector<int>> pyramidExtents;
    // The transform path's samples, read once per fill, and their running
    // counts of non-zero values; kept between fills so that a refresh does
    // not fault in fresh pages.
    std::vector<std::vector<float>> readSamples;
    std::vector<std::vector<int>> readNonZero;

    void fillTransformColumns(BufferSource const& source, int first, std::array<RowBins, kRows> const& bins);
    void fillKernelColumns(BufferSource const& source, int first);
    void rebuildKernels(float sampleRate);
    void fillPyramids(BufferSource const& source);
    void renderInk();
    struct ResponseRef
    {
        std::array<float, kRows> const* values;
        std::uint64_t serial;
    };
    ResponseRef responseFor(float fs, float filterFrequency, float filterQ, float rate, double alpha, double w0);
    // Finds what a pass painted through g's clip has to work out: the spans
    // of the area's pixel columns that show through the clip, and the
    // picture columns those pixels read. Returns the first and one past the
    // last of those columns.
    std::pair<int, int> highlightColumns(juce::Graphics const& g, juce::Rectangle<float> area);
    void spreadGrainWeights(int from, int to);
    void accumulateHighlights();
    // Draws highlightImage over area; false when the area is not whole
    // unscaled pixels (the caller then draws it stretched).
    bool drawHighlightsUnscaled(juce::Graphics& g, juce::Rectangle<float> area, int from, int to);
};

}
