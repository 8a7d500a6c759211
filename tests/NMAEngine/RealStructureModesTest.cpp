#include <gtest/gtest.h>
#include <zlib.h>

#include <armadillo>
#include <stdexcept>
#include <string>
#include <vector>

#include "IO/ScratchFiles.h"
#include "Mechanics/RigidMotions.h"
#include "Mechanics/System.h"
#include "NMAEngine/NetworkFixtures.h"
#include "NMAEngine/NormalModeEngine.h"

// The modes of real structures of thousands of atoms, whose sparse solves
// take seconds here and many minutes under the sanitizers.

namespace {

std::string testData(std::string const& name) { return std::string(VARNELO_TEST_DATA_DIR) + "/" + name; }

// A structure of a gzip file of the test data, expanded into a scratch file.
Structure loadGzipStructure(std::string const& name) {
    gzFile in = gzopen(testData(name).c_str(), "rb");
    if (!in) throw std::runtime_error("cannot open " + name);
    std::string text;
    char buffer[1 << 16];
    int got = 0;
    while ((got = gzread(in, buffer, sizeof buffer)) > 0) text.append(buffer, static_cast<std::size_t>(got));
    gzclose(in);
    if (got < 0) throw std::runtime_error("cannot expand " + name);
    ScratchDir dir;
    writeFile(dir / "structure.pdb", text);
    return loadStructure(dir / "structure.pdb");
}

// The ten modes that the engine kept for adenylate kinase (closed and open)
// and NPC1 with the first-mode rule of four orders of magnitude, recorded
// from that engine: the rule that judges eigenvalues against the spectrum's
// scale keeps the same ones.  They are the lowest ten beyond the six
// rigid-body motions, apart by a percent or more: eigenvalues equal within
// the sparse solver's accuracy (which depends on its random start) are
// equal modes.
TEST(NormalModeEngine, RealStructuresKeepTheModesOfTheEarlierRule) {
    struct Case {
        std::string file;
        double cutoff;
        std::vector<double> kept;
    };
    const std::vector<Case> cases = {
        {"structures/pdb1ake.pdb", 10.0,
         {0.081589840278786296, 0.10693346348249601, 0.14120217980444083, 0.16244315432846335,
          0.18444218244922936, 0.19819747990570541, 0.23197175695873465, 0.24510166327028404,
          0.25368986050084213, 0.28084795752279179}},
        {"structures/pdb1ake.pdb", 15.0,
         {0.55082771609408987, 0.69711025812983451, 0.79068849744357483, 1.0372719771316565,
          1.1480873123661488, 1.2254409799655916, 1.2731951214875443, 1.3983277358745509,
          1.4312419758789545, 1.4782284365811564}},
        {"structures/4akeA_alg_fixed.pdb", 10.0,
         {0.0039196057577833097, 0.0097040355129951999, 0.019954329587034848, 0.03572119297408894,
          0.048390750969607925, 0.077877415312747, 0.090210710231064348, 0.1185457004737142,
          0.13434655551806687, 0.16955305013019037}},
        {"structures/4akeA_alg_fixed.pdb", 15.0,
         {0.028910261737334565, 0.061728269183722359, 0.1350886490074952, 0.22547121746321147,
          0.32124177525774728, 0.5058612866026021, 0.58624069073534879, 0.71645827296429143,
          0.80206634632367979, 0.81737935248990867}},
        {"e2e/3jd8_A_fitted_in_map.pdb.gz", 10.0,
         {0.0014539547393697721, 0.0020559962845888976, 0.0024902509411753142, 0.0035784488673690868,
          0.0068534419791236026, 0.0083246845914101125, 0.0098368812252441554, 0.010632144873384463,
          0.012171305623714613, 0.012667503528016145}},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.file + " at " + std::to_string(c.cutoff) + " A");
        Structure s = c.file.size() > 3 && c.file.substr(c.file.size() - 3) == ".gz" ? loadGzipStructure(c.file)
                                                                                   : loadStructure(testData(c.file));
        const NormalModeEngine engine(s.network(c.cutoff), s.positions, s.masses, s.blocks, 10, 1.0, nullptr);
        ASSERT_EQ(engine.mEigenvalues.n_elem, 10u);
        EXPECT_LT(relativeGap(engine.mEigenvalues, arma::Col<double>(c.kept)), 1e-6);
        for (int motion = 0; motion < 6; ++motion) {
            const arma::Col<double> u = rigidMotion(motion, s.positions, engine.mSystem->mMass);
            EXPECT_LT(arma::abs(engine.mModes.t() * u).max() / arma::norm(u), 1e-6) << "rigid motion " << motion;
        }
    }
}

// The stiffness scales every eigenvalue and changes no mode: a very soft
// and a very stiff network of adenylate kinase keep the same modes, with
// the eigenvalues of the unit stiffness scaled.
TEST(NormalModeEngine, StiffnessScalesTheKeptEigenvalues) {
    Structure s = loadAke();
    const NormalModeEngine unit(s.network(), s.positions, s.masses, s.blocks, 10, 1.0, nullptr);
    for (double stiffness : {1e-7, 1e7}) {
        const NormalModeEngine engine(s.network(10.0, stiffness), s.positions, s.masses, s.blocks, 10, 1.0,
                                      nullptr);
        EXPECT_LT(relativeGap(engine.mEigenvalues / stiffness, unit.mEigenvalues), 1e-6) << stiffness;
        EXPECT_LT(arma::abs(arma::abs(engine.mModes.t() * (unit.mModes.each_col() % unit.mSystem->mMass)) -
                            arma::eye(10, 10))
                      .max(),
                  1e-6)
            << stiffness;
    }
}

}  // namespace
