// Runs one split or one combine as the wizard does, for bench/run-split-combine.sh to time and to
// compare with awk and cat in the same run.
//
//   split_combine_bench split SOURCE FOLDER [ENCODING]
//   split_combine_bench combine FOLDER TARGET [ENCODING]
//
// ENCODING is the index of the encoding list (0 "Default", 1 "UTF8", 2 "Unicode"); 0 when left out.
// Prints the number of files written or joined, the seconds and the peak resident memory.

#include "platform/Errors.h"
#include "tasks/SplitCombine.h"

#include <QElapsedTimer>

#include <cstdio>
#include <cstring>
#include <sys/resource.h>

namespace {

// The wizard's host lets the window run at most every few milliseconds; a counter stands in for it.
class BenchHost : public mrby::NullTaskHost {
public:
    bool checkpoint() override {
        ++checkpoints;
        return false;
    }
    long long checkpoints = 0;
};

long peakKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

} // namespace

int main(int argc, char** argv) {
    if (argc < 4 || (std::strcmp(argv[1], "split") != 0 && std::strcmp(argv[1], "combine") != 0)) {
        std::fprintf(stderr, "usage: %s split SOURCE FOLDER [ENCODING] | combine FOLDER TARGET [ENCODING]\n",
                     argv[0]);
        return 2;
    }
    const bool split = std::strcmp(argv[1], "split") == 0;
    const QString first = QString::fromLocal8Bit(argv[2]);
    const QString second = QString::fromLocal8Bit(argv[3]);
    const int encoding = argc > 4 ? std::atoi(argv[4]) : 0;
    BenchHost host;
    QElapsedTimer timer;
    timer.start();
    try {
        const int count = split ? mrby::SplitVCardFile(first, second, encoding, host)
                                : mrby::CombineVCardFiles(second, first, encoding, host);
        std::fprintf(stderr, "%s: %d files in %.3f s, %lld checkpoints, peak %.1f MB\n", argv[1], count,
                     double(timer.nsecsElapsed()) / 1e9, host.checkpoints, double(peakKilobytes()) / 1024);
    } catch (const mrby::Error& e) {
        std::fprintf(stderr, "%s failed: %s\n", argv[1], e.message().toLocal8Bit().constData());
        return 1;
    }
    return 0;
}
