#include "Application/SolutionFileWriter.h"

#include <algorithm>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>

#include "Application/BaseThread.h"
#include "Application/Mutex.h"
#include "Application/RunError.h"
#include "CrossCorrelation/fccf.h"
#include "PDB/AtomLineFormat.h"

namespace {

// Appends one printf-formatted record.
template <typename... tValues>
void appendRecord(std::string& text, char const* format, tValues... values) {
    char line[128];
    const int length = std::snprintf(line, sizeof(line), format, values...);
    if (length < static_cast<int>(sizeof(line))) {
        text.append(line, static_cast<std::size_t>(std::max(length, 0)));
        return;
    }
    // A value far beyond any real score or translation needs more room.
    std::string longer(static_cast<std::size_t>(length) + 1, '\0');
    std::snprintf(&longer[0], longer.size(), format, values...);
    text.append(longer, 0, static_cast<std::size_t>(length));
}

// Decimals of a score.  A score has the unit of the map's values, which may
// be anything, so six decimals (those of the other numbers) could show a
// faint map's scores as 0: it gets as many more as show six significant
// digits.
int scoreDecimals(double score) {
    if (!std::isfinite(score) || score == 0.0) return 6;
    return std::max(6, 5 - static_cast<int>(std::floor(std::log10(std::fabs(score)))));
}

// A worker that runs one task.
class TaskThread : public BaseThread {
public:
    using BaseThread::BaseThread;
    void setTask(std::function<void()> task) { m_task = std::move(task); }

protected:
    void runInternal() override { m_task(); }

private:
    std::function<void()> m_task;
};

// The hand-over between the threads that format chunks of models and the
// thread that writes them in order: how many chunks are written, which are
// formatted, and whether the work was stopped (by a failure).
class ChunkHandOver {
public:
    explicit ChunkHandOver(std::size_t nChunks) : m_formatted(nChunks, false) {}

    // Waits until count chunks are written; false when stopped.
    bool waitWritten(std::size_t count) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_written >= count || m_stopped; });
        return !m_stopped;
    }
    // Waits until chunk c is formatted; false when stopped.
    bool waitFormatted(std::size_t c) {
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_formatted[c] || m_stopped; });
        return !m_stopped;
    }
    void markFormatted(std::size_t c) { update([&] { m_formatted[c] = true; }); }
    void markWritten(std::size_t count) { update([&] { m_written = count; }); }
    void stop() { update([&] { m_stopped = true; }); }

private:
    template <typename tChange>
    void update(tChange change) {
        {
            std::lock_guard<std::mutex> lock(m_mutex);
            change();
        }
        m_changed.notify_all();
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<bool> m_formatted;
    std::size_t m_written = 0;
    bool m_stopped = false;
};

}  // namespace

SolutionFileWriter::SolutionFileWriter(const std::vector<cPDBAtom>& atoms,
                                       const std::vector<std::array<double, 3>>& positions, const cVector3& p0,
                                       const cVector3& incrementCentre, const arma::Mat<double>* modes,
                                       std::uint64_t nThreads, std::size_t batchBytes)
    : m_atoms(atoms),
      m_positions(positions),
      m_p0(p0),
      m_modes(modes),
      m_nThreads(std::max<std::uint64_t>(nThreads, 1)),
      m_batchBytes(batchBytes) {
    if (positions.size() != atoms.size())
        throw std::logic_error("SolutionFileWriter: " + std::to_string(positions.size()) + " positions for " +
                               std::to_string(atoms.size()) + " atoms");
    m_rotationDof.resize(atoms.size());
    m_lines.resize(atoms.size() * ATOM_LINE_LENGTH);
    for (std::size_t a = 0; a < atoms.size(); ++a) {
        const arma::Mat<double> B =
            fccf::getRotationDoffMatrix(positions[a], {{incrementCentre.x, incrementCentre.y, incrementCentre.z}});
        m_rotationDof[a] = cMatrix33(B(0, 0), B(0, 1), B(0, 2), B(1, 0), B(1, 1), B(1, 2), B(2, 0), B(2, 1), B(2, 2));
        const cVector3 origin(0.0, 0.0, 0.0);
        if (!formatAtomLine(atoms[a], origin, &m_lines[a * ATOM_LINE_LENGTH]) && m_linesError.empty())
            m_linesError = "atom " + std::to_string(a + 1) + ": " + atomLineOverflow(atoms[a], origin);
    }
}

SolutionFileWriter::Chunks SolutionFileWriter::cutIntoChunks(std::size_t atoms, std::size_t models,
                                                             std::uint64_t nThreads, std::size_t batchBytes) {
    Chunks chunks;
    chunks.modelBytes = 4096 + atoms * ATOM_LINE_LENGTH;  // room for a few modes
    chunks.threads = std::min<std::size_t>(std::max<std::uint64_t>(nThreads, 1), std::max<std::size_t>(models, 1));
    chunks.models = std::max<std::size_t>(1, batchBytes / (chunks.threads * chunks.modelBytes));
    chunks.count = (models + chunks.models - 1) / chunks.models;
    return chunks;
}

double SolutionFileWriter::peakBytes(std::size_t atoms, std::size_t models, std::uint64_t nThreads,
                                     std::size_t batchBytes) {
    const Chunks chunks = cutIntoChunks(atoms, models, nThreads, batchBytes);
    // Two texts per thread, each reserved for a whole chunk.
    const double texts = static_cast<double>(std::min(2 * chunks.threads, chunks.count)) *
                         static_cast<double>(std::min(chunks.models, models)) * static_cast<double>(chunks.modelBytes);
    return static_cast<double>(atoms) * (ATOM_LINE_LENGTH + sizeof(cMatrix33)) + texts;
}

std::string SolutionFileWriter::write(cResultFile& file, const std::vector<SolutionModel>& models) const {
    if (models.size() > MAX_MODELS)
        return std::to_string(models.size()) + " models exceed the " + std::to_string(MAX_MODELS) +
               " that PDB model numbers can count";
    if (!m_linesError.empty() && !models.empty()) return m_linesError;
    if (!file.good()) return file.error();

    // Chunks of consecutive models go to the formatting threads in turn.
    // Each thread has two texts, so that it formats a chunk while its one
    // before waits to be written: chunk c uses text c mod 2n, free again once
    // chunk c - 2n is written.
    const Chunks chunks = cutIntoChunks(m_atoms.size(), models.size(), m_nThreads, m_batchBytes);
    const std::size_t modelBytes = chunks.modelBytes, n = chunks.threads, chunkModels = chunks.models,
                      nChunks = chunks.count;
    std::vector<std::string> texts(2 * n);
    std::vector<std::string> causes(nChunks);
    ChunkHandOver handOver(nChunks);

    const auto mutex = std::make_shared<Mutex>();
    std::vector<std::unique_ptr<TaskThread>> formatters;
    for (std::size_t w = 0; w < n; ++w) {
        formatters.push_back(std::make_unique<TaskThread>(w, mutex));
        formatters.back()->setTask([&, w] {
            try {
                for (std::size_t c = w; c < nChunks; c += n) {
                    if (c >= 2 * n && !handOver.waitWritten(c - 2 * n + 1)) return;
                    std::string& text = texts[c % (2 * n)];
                    const std::size_t end = std::min((c + 1) * chunkModels, models.size());
                    text.clear();
                    text.reserve((end - c * chunkModels) * modelBytes);
                    for (std::size_t k = c * chunkModels; k < end; ++k)
                        if (!appendModel(k, models[k], text, causes[c])) break;
                    handOver.markFormatted(c);
                }
            } catch (...) {
                handOver.stop();
                throw;
            }
        });
    }
    std::size_t started = 0;
    while (started < n && formatters[started]->run()) ++started;

    // This thread writes the chunks in order, until one holds a model that
    // does not fit, a write fails or a formatter fails.
    std::string cause;
    for (std::size_t c = 0; c < nChunks && started == n && file.good(); ++c) {
        if (!handOver.waitFormatted(c)) break;
        if (!causes[c].empty()) {
            cause = causes[c];
            break;
        }
        file.write(texts[c % (2 * n)].data(), texts[c % (2 * n)].size());
        handOver.markWritten(c + 1);
    }
    handOver.stop();
    for (std::size_t w = 0; w < started; ++w) formatters[w]->join();
    for (std::size_t w = 0; w < started; ++w)
        if (formatters[w]->getError()) std::rethrow_exception(formatters[w]->getError());
    if (started < n)
        throw RunError("Error: could not start the thread that formats solution models: " +
                       std::string(std::strerror(formatters[started]->getStartError())));
    if (!cause.empty()) return cause;

    if (!models.empty()) file.write("END\n", 4);
    return file.finish() ? std::string() : file.error();
}

bool SolutionFileWriter::appendModel(std::size_t k, const SolutionModel& model, std::string& text,
                                     std::string& why) const {
    arma::Col<double> displacement;
    if (!model.eta.is_empty()) {
        if (m_modes == nullptr) throw std::logic_error("SolutionFileWriter: mode amplitudes without normal modes");
        displacement = (*m_modes) * model.eta;
    }

    appendRecord(text, "MODEL     %4zu\n", k + 1);
    appendRecord(text, "REMARK   6 CCF score      : %.*f\n", scoreDecimals(model.score), model.score);
    appendRecord(text, "REMARK   7 CCF tau        : %f %f %f\n", model.tau.x, model.tau.y, model.tau.z);
    appendRecord(text, "REMARK   8 CCF R          : %f %f %f\n", model.angles[0], model.angles[1], model.angles[2]);
    appendRecord(text, "REMARK   9 CCF flex score : %.*f\n", scoreDecimals(model.flexScore), model.flexScore);
    appendRecord(text, "REMARK  10 CCF dTau       : %f %f %f\n", model.dTau[0], model.dTau[1], model.dTau[2]);
    appendRecord(text, "REMARK  11 CCF dR         : %f %f %f\n", model.dR.x, model.dR.y, model.dR.z);
    text += "REMARK  12 CCF eta        : ";
    for (arma::uword m = 0; m < model.eta.n_elem; ++m) appendRecord(text, "%f ", model.eta(m));
    text += '\n';

    // The atoms' lines, then their moved coordinates in place.
    const std::size_t first = text.size();
    text += m_lines;
    char* line = &text[first];
    const cVector3 translationIncrement(model.dTau[0], model.dTau[1], model.dTau[2]);
    for (std::size_t a = 0; a < m_atoms.size(); ++a, line += ATOM_LINE_LENGTH) {
        const cVector3 x(m_positions[a][0], m_positions[a][1], m_positions[a][2]);
        cVector3 increment = translationIncrement + m_rotationDof[a] * model.dR;
        if (!displacement.is_empty())
            increment += cVector3(displacement(3 * a), displacement(3 * a + 1), displacement(3 * a + 2));
        const cVector3 moved = model.R * (x - m_p0 + model.tau) + model.R * increment + m_p0;
        if (!formatAtomLineCoordinates(moved, line)) {
            why = "model " + std::to_string(k + 1) + ", atom " + std::to_string(a + 1) + ": " +
                  atomLineOverflow(m_atoms[a], moved);
            return false;
        }
    }
    text += "ENDMDL\n";
    return true;
}
