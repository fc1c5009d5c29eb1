#include "ClassifierError.h"
#include "TextRecognizer.h"

#include <tesseract/baseapi.h>
#include <tesseract/ocrclass.h>
#include <tesseract/resultiterator.h>

#include <unicode/locid.h>
#include <unicode/unistr.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <ctime>
#include <cstdlib>
#include <set>
#include <string>

#include <sys/mman.h>
#include <unistd.h>

#ifdef SCENEWRIGHT_HAVE_OPENMP
#include <omp.h>
#endif

namespace scenewright {

namespace {

// The recogniser's dictionary takes single words: each custom phrase contributes its
// words as written and in capitals, the way the game prints most labels.
std::string userWordList()
{
    std::set<std::string> words;
    for (const auto& phrase : customWords()) {
        std::size_t start = 0;
        while (start < phrase.size()) {
            std::size_t end = phrase.find(' ', start);
            if (end == std::string::npos)
                end = phrase.size();
            if (end > start) {
                const std::string word = phrase.substr(start, end - start);
                std::string upper;
                icu::UnicodeString::fromUTF8(word).toUpper(icu::Locale("en_US_POSIX")).toUTF8String(upper);
                words.insert(word);
                words.insert(upper);
            }
            start = end + 1;
        }
    }
    std::string list;
    for (const auto& word : words)
        list += word + "\n";
    return list;
}

// A file holding the word list for the engine's start-up only; gone when this goes.
class UserWordsFile {
public:
    UserWordsFile()
    {
        const std::string list = userWordList();
#ifdef MFD_CLOEXEC
        fd_ = ::memfd_create("scenewright-user-words", MFD_CLOEXEC);
        if (fd_ >= 0)
            path_ = "/proc/self/fd/" + std::to_string(fd_);
#endif
        if (fd_ < 0) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/scenewright-words-XXXXXX";
            fd_ = ::mkstemp(pattern.data());
            if (fd_ >= 0) {
                path_ = pattern;
                unlinkPath_ = pattern;
            }
        }
        if (fd_ < 0 || ::write(fd_, list.data(), list.size()) != static_cast<ssize_t>(list.size()))
            path_.clear();
    }
    ~UserWordsFile()
    {
        if (!unlinkPath_.empty())
            ::unlink(unlinkPath_.c_str());
        if (fd_ >= 0)
            ::close(fd_);
    }
    UserWordsFile(const UserWordsFile&) = delete;
    UserWordsFile& operator=(const UserWordsFile&) = delete;

    const std::string& path() const { return path_; }

private:
    int fd_ = -1;
    std::string path_;
    std::string unlinkPath_;
};

// Game screens are mostly light text on dark art; the engine reads dark text on a light
// page best, so dark images are handed over inverted.
std::vector<std::uint8_t> grayPage(const RgbaImage& image)
{
    std::vector<std::uint8_t> gray(static_cast<std::size_t>(image.width) * static_cast<std::size_t>(image.height));
    std::uint64_t total = 0;
    const std::uint8_t* p = image.pixels.data();
    for (std::size_t i = 0; i < gray.size(); ++i, p += 4) {
        // Rec. 601 luma in fixed point, over black where the image is transparent.
        const unsigned luma = (p[0] * 77u + p[1] * 150u + p[2] * 29u + 128u) >> 8;
        gray[i] = static_cast<std::uint8_t>((luma * p[3] + 127u) / 255u);
        total += gray[i];
    }
    if (!gray.empty() && total / gray.size() < 128) {
        for (auto& value : gray)
            value = static_cast<std::uint8_t>(255 - value);
    }
    return gray;
}

// Processor time of the whole process since it started: unlike the wall clock it does
// not run on while a busy machine gives the run no processor.
double processorSeconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

class TesseractRecognizer final : public TextRecognizer {
public:
    ~TesseractRecognizer() override
    {
        if (started_)
            api_.End();
    }

    void setDeadline(std::chrono::duration<double> processorTime) override { deadline_ = processorTime.count(); }

    std::vector<OCRLine> recognizeText(const RgbaImage& image) override
    {
        start();
        if (image.width <= 0 || image.height <= 0)
            return {};
        checkDeadline();
        const std::vector<std::uint8_t> page = grayPage(image);
        api_.SetImage(page.data(), image.width, image.height, 1, image.width);
        api_.SetSourceResolution(pageResolution);
        // The engine asks the monitor between words whether to stop; a stopped pass
        // returns an error and skips its paragraph analysis.
        tesseract::ETEXT_DESC monitor;
        monitor.cancel = [](void* self, int) { return static_cast<TesseractRecognizer*>(self)->pastDeadline(); };
        monitor.cancel_this = this;
        const int status = api_.Recognize(&monitor);
        if (status != 0 || pastDeadline()) {
            api_.Clear();
            checkDeadline();
            throw ClassifierError::recognitionFailed("the text recogniser could not process the image");
        }
        std::vector<TextObservation> observations;
        std::unique_ptr<tesseract::ResultIterator> it(api_.GetIterator());
        if (it) {
            const double w = image.width;
            const double h = image.height;
            do {
                // Walking the results of a page full of words is itself slow.
                if (pastDeadline()) {
                    it.reset();
                    api_.Clear();
                    checkDeadline();
                }
                std::unique_ptr<char[]> text(it->GetUTF8Text(tesseract::RIL_TEXTLINE));
                int left = 0, top = 0, right = 0, bottom = 0;
                if (!text || !it->BoundingBox(tesseract::RIL_TEXTLINE, &left, &top, &right, &bottom))
                    continue;
                std::string line(text.get());
                // The engine ends every line with a line break of its own.
                while (!line.empty() && (line.back() == '\n' || line.back() == ' '))
                    line.pop_back();
                const float confidence = std::clamp(it->Confidence(tesseract::RIL_TEXTLINE) / 100.0f, 0.0f, 1.0f);
                observations.push_back({std::move(line), confidence,
                                        NormalizedRect{left / w, 1 - bottom / h, (right - left) / w, (bottom - top) / h}});
            } while (it->Next(tesseract::RIL_TEXTLINE));
        }
        it.reset();
        api_.Clear();
        return linesFromObservations(std::move(observations), minimumTextHeight);
    }

private:
    bool pastDeadline() const { return processorSeconds() > deadline_; }

    void checkDeadline() const
    {
        if (pastDeadline())
            throw deadlineExceededError(std::chrono::duration<double>(deadline_));
    }

    // Screenshots carry no resolution; this one keeps the engine's size heuristics sane
    // for interface text tens of pixels high.
    static constexpr int pageResolution = 96;

    void start()
    {
        if (started_)
            return;
        // The engine's parallel sections spin-wait on a shared two-core machine and only
        // slow it down; the program is single-threaded by design.
#ifdef SCENEWRIGHT_HAVE_OPENMP
        omp_set_dynamic(0);
        omp_set_num_threads(1);
        omp_set_max_active_levels(0);
#endif
        // The engine reports its own troubles on standard error, which belongs to us:
        // silence it before start-up so even model loading failures stay quiet.
        api_.SetVariable("debug_file", "/dev/null");
        const UserWordsFile words;
        std::vector<std::string> names{"debug_file"};
        std::vector<std::string> values{"/dev/null"};
        if (!words.path().empty()) {
            names.push_back("user_words_file");
            values.push_back(words.path());
        }
        if (api_.Init(nullptr, "eng+rus", tesseract::OEM_LSTM_ONLY, nullptr, 0, &names, &values, false) != 0)
            throw ClassifierError::recognitionFailed("the English and Russian text recognition models could not be loaded");
        api_.SetPageSegMode(tesseract::PSM_SPARSE_TEXT);
        started_ = true;
    }

    tesseract::TessBaseAPI api_;
    bool started_ = false;
    double deadline_ = HUGE_VAL;
};

} // namespace

ClassifierError deadlineExceededError(std::chrono::duration<double> processorTime)
{
    char message[96];
    std::snprintf(message, sizeof message, "text recognition did not finish within %g s of processor time",
                  processorTime.count());
    return ClassifierError::recognitionFailed(message);
}

std::unique_ptr<TextRecognizer> makeTesseractRecognizer()
{
    return std::make_unique<TesseractRecognizer>();
}

} // namespace scenewright
