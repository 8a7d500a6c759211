/*
 * Checks how the loader turns a PDB file into atoms, masses and a block number per atom.
 * Hand-built residue lists go straight to loadAtomId2CalphaId, while files go through loadFromPDB,
 * whose blocks follow the same numbering. Residues with a C-alpha are numbered first, densely and
 * in list order, and residues without one come after them. The boolean result says whether every
 * residue had a C-alpha, so false is not a failure; files that cannot be used raise
 * StructureFileError instead.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "PDB/StructureFileError.h"
#include "PDB/StructureLoader.h"
#include "PDBTestSupport.h"

using pdbtest::dataPath;
using pdbtest::makeAtom;

namespace {

// One residue per entry: (chain, residue number, has a C-alpha, atom count).
struct Residue {
    char chain;
    int seq;
    bool hasCA;
    int atoms;
    char insertion = ' ';
    // Sets apart residues whose chain and number agree, as happens with blank chain ids.
    int segment = 0;
};

// Names run N, CA, CB; without a C-alpha the second atom becomes CB, and a lone atom is N. All sit
// at the origin, since the numbering tests do not look at positions.
std::vector<cPDBAtom> build(std::vector<Residue> const& residues) {
    std::vector<cPDBAtom> atoms;
    for (Residue const& r : residues) {
        for (int k = 0; k < r.atoms; ++k) {
            char const* name = (k == 1 && r.hasCA) ? "CA" : (k == 0 ? "N" : "CB");
            cPDBAtom a = makeAtom(name, r.hasCA ? "ALA" : " ZN", r.seq, r.chain, 0, 0, 0);
            a.mInsertionCode[0] = r.insertion;
            a.mSegmentIndex = r.segment;
            atoms.push_back(a);
        }
    }
    return atoms;
}

// Both ends are included, and each residue gets three atoms, the group size the tests hand to
// perResidue.
std::vector<Residue> protein(char chain, int first, int last, int segment = 0) {
    std::vector<Residue> residues;
    for (int s = first; s <= last; ++s) residues.push_back({chain, s, true, 3, ' ', segment});
    return residues;
}

// Takes the first id of each group of atomsPerResidue atoms and does not look at the rest, so all
// residues must have the same atom count; callers cut off a trailing ion first.
std::vector<int> perResidue(std::vector<int> const& ids, int atomsPerResidue) {
    std::vector<int> out;
    for (std::size_t i = 0; i < ids.size(); i += atomsPerResidue) out.push_back(ids[i]);
    return out;
}

std::vector<int> range(int first, int count) {
    std::vector<int> v(count);
    std::iota(v.begin(), v.end(), first);
    return v;
}

// The message of the StructureFileError that loading the file throws.
std::string loadError(std::string const& path) {
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    try {
        loadFromPDB(path.c_str(), atoms, masses, blocks);
    } catch (StructureFileError const& e) {
        return e.what();
    }
    // This failure is non-fatal, so the caller still gets a string and goes on.
    ADD_FAILURE() << "no error for " << path;
    return "";
}

}  // namespace

TEST(loadAtomId2CalphaId, ProteinFollowedByAnIon) {
    std::vector<Residue> residues = protein('A', 1, 100);
    residues.push_back({'A', 101, false, 1});
    const std::vector<cPDBAtom> atoms = build(residues);
    std::vector<int> ids;
    // False because the ion has no C-alpha, yet the ids are filled all the same: 100 residues of 3
    // atoms plus 1 make 301.
    EXPECT_FALSE(loadAtomId2CalphaId(atoms, ids));
    ASSERT_EQ(ids.size(), 301u);
    std::vector<int> blocks = perResidue(std::vector<int>(ids.begin(), ids.end() - 1), 3);
    EXPECT_EQ(blocks, range(0, 100));
    EXPECT_EQ(ids.back(), 100);

    std::vector<cPDBAtom const*> pointers;
    for (auto const& a : atoms) pointers.push_back(&a);
    std::vector<int> pointerIds;
    EXPECT_FALSE(loadAtomId2CalphaId(pointers, pointerIds));
    EXPECT_EQ(perResidue(std::vector<int>(pointerIds.begin(), pointerIds.end() - 1), 3),
              range(0, 100));
    // The overload taking pointers differs here: an atom of a residue without a C-alpha gets -1,
    // not a block of its own.
    EXPECT_EQ(pointerIds.back(), -1);
}

TEST(loadAtomId2CalphaId, ChainsAndSegmentsSharingResidueNumbers) {
    std::vector<Residue> residues = protein('A', 1, 50);
    for (Residue const& r : protein('B', 1, 50)) residues.push_back(r);
    std::vector<int> ids;
    EXPECT_TRUE(loadAtomId2CalphaId(build(residues), ids));
    // Residue numbers 1 to 50 occur twice, so numbering by residue number alone would give 50
    // blocks, not 100.
    EXPECT_EQ(perResidue(ids, 3), range(0, 100));

    // Blank chains told apart by their TER-separated segments.
    residues = protein(' ', 1, 3, 0);
    for (Residue const& r : protein(' ', 1, 3, 1)) residues.push_back(r);
    // ids still holds the 300 entries of the previous call, so the comparison also shows that the
    // call replaces them.
    EXPECT_TRUE(loadAtomId2CalphaId(build(residues), ids));
    EXPECT_EQ(perResidue(ids, 3), range(0, 6));

    // Insertion codes name residues of their own.
    residues = {{'A', 52, true, 3}, {'A', 52, true, 3, 'A'}, {'A', 53, true, 3}};
    EXPECT_TRUE(loadAtomId2CalphaId(build(residues), ids));
    EXPECT_EQ(perResidue(ids, 3), range(0, 3));
}

TEST(loadAtomId2CalphaId, IndicesStayDenseAroundAResidueWithoutCalpha) {
    std::vector<Residue> residues = protein('A', 1, 100);
    residues[49] = {'A', 50, false, 2};
    const std::vector<cPDBAtom> atoms = build(residues);
    std::vector<int> ids;
    EXPECT_FALSE(loadAtomId2CalphaId(atoms, ids));
    std::vector<int> expected;
    for (int r = 0; r < 100; ++r) {
        // The 49 residues before the gap keep their index, the one without a C-alpha takes 99,
        // after the 99 C-alpha blocks, and those behind it move down by one: residue 51 (r = 50)
        // gets 49.
        const int block = r < 49 ? r : (r == 49 ? 99 : r - 1);
        for (int k = 0; k < (r == 49 ? 2 : 3); ++k) expected.push_back(block);
    }
    EXPECT_EQ(ids, expected);
    EXPECT_EQ(std::set<int>(ids.begin(), ids.end()).size(), 100u);

    std::vector<cPDBAtom> none;
    // An empty list counts as complete, and the ids of the previous call must be gone.
    EXPECT_TRUE(loadAtomId2CalphaId(none, ids));
    EXPECT_TRUE(ids.empty());
}

// The fixture as it is and with Windows line ends, which are line ends too.
TEST(loadFromPDB, TheFixture) {
    const std::string path = dataPath("fixture_two_models.pdb");
    std::string crlf;
    for (char c : readFile(path)) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    for (const std::string& file : {path, pdbtest::writeTempFile("crlf.pdb", crlf)}) {
        SCOPED_TRACE(file);
        std::vector<cPDBAtom> atoms;
        std::vector<double> masses;
        std::vector<int> blocks;
        EXPECT_FALSE(loadFromPDB(file.c_str(), atoms, masses, blocks));
        ASSERT_EQ(atoms.size(), 14u);
        // Four residues with a C-alpha take 0 to 3 in file order; 4 and 5 are the two without,
        // numbered in order of appearance although they stand between the others.
        EXPECT_EQ(blocks, (std::vector<int>{0, 0, 0, 0, 1, 1, 1, 1, 1, 4, 2, 2, 5, 3}));
        ASSERT_EQ(masses.size(), 14u);
        for (std::size_t i = 0; i < atoms.size(); ++i)
            EXPECT_EQ(masses[i], static_cast<double>(atoms[i].mMass));
        // The mass is stored as a float, and 65.409f widened to double is not 65.409, so the
        // expected value is widened the same way.
        EXPECT_DOUBLE_EQ(masses[9], static_cast<double>(65.409f));
    }
}

TEST(loadFromPDB, RealStructuresAgreeWithTheirFiles) {
    struct Case {
        char const* file;
        std::size_t atoms;  // heavy atoms of the first model
        int residues;
        double mass;
    } cases[] = {{"pdb1ake.pdb", 1661, 214, 21949.3688},
                 {"4akeA_alg_fixed.pdb", 1656, 214, 21883.3273}};
    for (auto const& c : cases) {
        std::vector<cPDBAtom> atoms;
        std::vector<double> masses;
        std::vector<int> blocks;
        EXPECT_TRUE(loadFromPDB(dataPath(c.file).c_str(), atoms, masses, blocks)) << c.file;
        EXPECT_EQ(atoms.size(), c.atoms) << c.file;
        const std::vector<int> expected = range(0, c.residues);
        EXPECT_EQ(std::set<int>(blocks.begin(), blocks.end()),
                  std::set<int>(expected.begin(), expected.end()));
        EXPECT_NEAR(std::accumulate(masses.begin(), masses.end(), 0.0), c.mass, 1e-2) << c.file;
        // Blocks follow the residue numbers of the file, one residue after the other.
        for (std::size_t i = 0; i < atoms.size(); ++i)
            EXPECT_EQ(blocks[i], atoms[i].mResidueSeq - 1) << c.file;
    }

    // Without element columns, four-character hydrogen names (HG12, HD21)
    // must still be hydrogens, not mercury or other metals.
    std::istringstream in(readFile(dataPath("4akeA_alg_fixed.pdb")));
    // The element stands in columns 77-78, so keeping 76 columns leaves the loader to work from
    // the atom names; count and mass must match the run with elements.
    std::string stripped, line;
    while (std::getline(in, line)) stripped += line.substr(0, 76) + "\n";
    const std::string path = pdbtest::writeTempFile("4ake_no_elements.pdb", stripped);
    std::vector<cPDBAtom> atoms;
    std::vector<double> masses;
    std::vector<int> blocks;
    EXPECT_TRUE(loadFromPDB(path.c_str(), atoms, masses, blocks));
    EXPECT_EQ(atoms.size(), 1656u);
    EXPECT_NEAR(std::accumulate(masses.begin(), masses.end(), 0.0), 21883.3273, 1e-2);
}

TEST(loadFromPDB, FilesWithoutAtomsToFitAreRefused) {
    const std::string fixture = readFile(dataPath("fixture_two_models.pdb"));
    std::string crOnly = fixture;
    for (char& c : crOnly)
        if (c == '\n') c = '\r';
    // It has lines that begin with ATOM, so a check for the record name alone would take it for a
    // PDB file.
    const std::string mmcif =
        "data_1AKE\n#\nloop_\n_atom_site.group_PDB\n_atom_site.id\n_atom_site.type_symbol\n"
        "_atom_site.label_atom_id\n_atom_site.Cartn_x\n_atom_site.Cartn_y\n_atom_site.Cartn_z\n"
        "ATOM   1    N N   26.981 53.977 40.085\nATOM   2    C CA  26.091 52.849 39.889\n#\n";
    const std::string onlyWaterAndHydrogens =
        pdbtest::atomLine("HETATM", 1, " O  ", ' ', "HOH", 'W', 1, 0, 0, 0, 1, 0, "", "O") + "\n" +
        pdbtest::atomLine("ATOM", 2, " H  ", ' ', "ALA", 'A', 1, 0, 0, 0, 1, 0, "", "H") + "\nEND\n";
    // The binary text gives its length, 17, explicitly: built from a plain C string it would end
    // at the NUL after six characters.
    struct Case {
        char const* name;
        std::string text;
        char const* message;  // after "Error: structure file <path> "
    } const cases[] = {
        {"mmCIF", mmcif, "looks like an mmCIF file (it begins with \"data_\"); a PDB or PQR file is expected"},
        {"mmCIF after a comment", "# from a pipeline\n\n" + mmcif, "looks like an mmCIF file"},
        {"old Mac line ends", crOnly,
         "has old Mac line ends (carriage returns, no newline), so all its records read as one line; a PDB or PQR "
         "file is expected"},
        {"binary", std::string("ATOM  \0\x01\x02\x03 binary", 17),
         "holds binary data (NUL bytes), not text; a PDB or PQR file is expected"},
        {"gzip", readFile(std::string(VARNELO_TEST_DATA_DIR) + "/e2e/3jd8_A_fitted_in_map.pdb.gz"),
         "is gzip-compressed (decompress it first); a PDB or PQR file is expected"},
        {"text without atom lines", "HEADER    NOTHING\nEND\n",
         "holds no ATOM or HETATM record (its first line reads \"HEADER    NOTHING\"); a PDB or PQR file is "
         "expected"},
        {"empty", "", "holds no ATOM or HETATM record (its first line reads \"\")"},
    };
    for (Case const& c : cases) {
        SCOPED_TRACE(c.name);
        const std::string path = pdbtest::writeTempFile("not_pdb.pdb", c.text);
        const std::string message = loadError(path);
        const std::string prefix = "Error: structure file " + path + " ";
        EXPECT_EQ(message.substr(0, prefix.size()), prefix);
        // Some table entries hold just the start of the message, so find is used rather than
        // equality.
        EXPECT_NE(message.find(c.message), std::string::npos) << message;
    }

    // Atom lines that all go: waters and hydrogens.
    const std::string path = pdbtest::writeTempFile("no_atom_left.pdb", onlyWaterAndHydrogens);
    // This file was read as PDB and lost its atoms to filtering, so the message differs from the
    // format errors above.
    EXPECT_EQ(loadError(path),
              "Error: no atom left in pdb file " + path + " after removing waters, hydrogens and alternate locations");
}
