// Installing packs from zip and tar archives, downloading them with real curl
// over file:// addresses (through the release test seam), the update check
// with a recording fake curl (alone, and on the launcher's check thread beside
// a job), repair, and archives and names that try to reach outside.
#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "host/codegen/toolchain_fixture.h"
#include "host/codegen/toolchain_internal.h"
#include "launcher/launcher_jobs.h"
#include "launcher/launcher_model.h"

using namespace toolchain_test;

namespace {

using Calls = std::vector<std::pair<std::string, float>>;

// The progress callback handed to the host functions. user is the Calls vector of the running
// test, and entries are kept in the order they arrive, so a test can compare a sequence as well as
// its texts. A null text is stored as "", since building a std::string from a null pointer is
// undefined.
void record(void* user, const char* text, float fraction) {
    static_cast<Calls*>(user)->emplace_back(text ? text : "", fraction);
}

// Adds to the sandbox what an install needs: archives built from folders, a fake curl, and a
// release that points at a local file. pack_archive lays out a pack and packs it, install hands
// the archive to the host and collects its message, and serve swaps the release for the rest of
// the test. Sandbox::TearDown drops that swap while url_ and release_ are still alive.
class ToolchainInstall : public Sandbox {
protected:
    // A zip of the folder's contents, made by zip (links kept as links).
    std::string zip_of(const std::string& folder, const std::string& name) {
        // The expectation is EXPECT and not ASSERT because gtest's ASSERT macros return without a
        // value, which a function answering a string cannot do.
        const std::string out = dir_.str(name);
        // The cd makes the entries relative to the folder, so the pack lies at the same depth in
        // the archive as on disk. -y stores links as links; without it bin/cmake would go in as a
        // copy of the program it points at. Both paths travel as $1 and $2, so the shell does not
        // parse them as script text.
        EXPECT_EQ(run({"sh", "-c", "cd \"$1\" && zip -qry \"$2\" .", "sh", folder, out}), 0);
        return out;
    }
    std::string tar_of(const std::string& folder, const std::string& name) {
        const std::string out = dir_.str(name);
        // -C plays the part of the cd in zip_of. tar keeps links as links without being asked.
        EXPECT_EQ(run({"tar", "-cf", out, "-C", folder, "."}), 0);
        return out;
    }
    // An archive holding a pack (in a wrapper folder when wrapper is given).
    std::string pack_archive(const std::string& name, const char* version, const std::string& wrapper = "pack",
                             bool tar = false) {
        // Each archive name gets its own source folder. Reusing a name within one test would fail,
        // because make_pack creates the bin/cmake link and create_symlink throws when the name is
        // taken.
        const std::string src = dir_.str("src-" + name);
        // An empty wrapper puts bin at the archive's top level. {version} fills the first PackSpec
        // member alone, so the pack holds the cmake link and, unless version is null, a version
        // file.
        make_pack(wrapper.empty() ? src : src + "/" + wrapper, {version});
        return tar ? tar_of(src, name) : zip_of(src, name);
    }
    // Runs the real install on the archive and answers its status, with its message in *error.
    // Without calls both callback arguments are null, which also exercises an install that reports
    // no progress.
    int install(const std::string& archive, std::string* error, Calls* calls = nullptr) {
        // The buffer starts as "x", so a test that expects "" proves that success clears the
        // message and does not just leave it alone.
        char buffer[kCodegenNoteBytes] = "x";
        const int ok = host_install_toolchain_from_zip(archive.c_str(), calls ? record : nullptr, calls, buffer,
                                                       sizeof buffer);
        *error = buffer;
        return ok;
    }
    // A curl first on PATH that logs its arguments (the log's path is
    // answered) and answers what FAKE_CURL_JSON / FAKE_CURL_REDIRECT hold.
    std::string fake_curl() {
        // The script tells two requests apart by their options. One with -fsSIL gets the redirect
        // text on standard output; any other gets the JSON written to the file named after -o. An
        // empty variable makes the matching request exit with 22, the status curl itself gives for
        // an HTTP error under -f.
        const std::string fake = dir_.str("fakebin");
        const std::string log = dir_.str("curl.log");
        write_file(fake + "/curl", R"(#!/bin/sh
printf '%s\n' "$*" >> "$FAKE_CURL_LOG"
case "$*" in
  *-fsSIL*) [ -n "$FAKE_CURL_REDIRECT" ] || exit 22; printf '%s' "$FAKE_CURL_REDIRECT"; exit 0;;
esac
[ -n "$FAKE_CURL_JSON" ] || exit 22
out=""; prev=""
for a in "$@"; do [ "$prev" = "-o" ] && out="$a"; prev="$a"; done
printf '%s' "$FAKE_CURL_JSON" > "$out"
)",
                   true);
        // The fake folder goes in front of the PATH in force, so the name curl finds the script
        // first while other programs are still found behind it.
        host_env_set("PATH", (fake + ":" + overlay("PATH")).c_str());
        host_env_set("FAKE_CURL_LOG", log.c_str());
        return log;
    }
    // Makes the given archive the release to download. The two other addresses name files that do
    // not exist, so a request to either fails. protocols is the curl protocol list: "=file" allows
    // file addresses alone, "=https" makes curl refuse this one.
    void serve(const std::string& archive, const char* protocols = "=file") {
        url_ = "file://" + archive;
        // release_ holds a bare pointer into url_, and the override is given the address of
        // release_. Both are therefore members, not locals: they must outlive this call and last
        // through the test body.
        release_ = {url_.c_str(), "file:///nonexistent.json", "file:///nonexistent", protocols};
        toolchain_release_override(&release_);
    }
    std::string url_;
    ToolchainRelease release_{};
};

}  // namespace

// Checks how a pack's version becomes its folder name, and which archives are refused with which
// message.
TEST_F(ToolchainInstall, ArchivesLandUnderTheirTagOrAreRefused) {
    // The tag is the version made fit for a folder name: "1.2+3" lands in 1.2_3, and "v1.0.15"
    // keeps its v. A pack with no version file, or with "..", which would name the parent folder,
    // lands in "offline". A pack may sit at the top or inside one wrapper folder; "outer/inner" is
    // one level too deep and is refused.
    const struct {
        const char* name;
        const char* version;
        std::string wrapper;
        bool tar;
        const char* tag;    // null: refused
        const char* error;
    } rows[] = {
        {"wrapped.zip", "1.2+3", "pack", false, "1.2_3", ""},
        {"flat.zip", nullptr, "", false, "offline", ""},
        {"dots.zip", "..", "pack", false, "offline", ""},
        {"wrapped.tar", "v1.0.15", "pack", true, "v1.0.15", ""},
        {"deep.zip", "1.0.14", "outer/inner", false, nullptr, "Extracted toolchain but cmake was not found."},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        std::string error;
        const int ok = install(pack_archive(row.name, row.version, row.wrapper, row.tar), &error);
        EXPECT_EQ(ok, row.tag ? 1 : 0);
        EXPECT_EQ(error, row.error);
        if (row.tag) { EXPECT_TRUE(fs::exists(base() + "/" + row.tag + "/bin/cmake")); }
        // The staging folder has to be gone after a refusal as well as after a success.
        EXPECT_FALSE(fs::exists(base() + "/.staging-host"));
        // Two rows expect the tag "offline". Without this removal the second could pass on what
        // the first one installed.
        fs::remove_all(base());
    }
    // The three refusals stop at different points: an archive that unpacks but holds no pack, a
    // file that does not unpack, and a path with no file behind it.
    const std::string empty = dir_.str("empty");
    write_file(empty + "/readme.txt", "no pack");
    const std::string garbage = dir_.str("garbage.zip");
    write_file(garbage, "not an archive");
    const std::string missing = dir_.str("missing.zip");
    const struct {
        std::string archive;
        std::string error;
    } refusals[] = {
        {zip_of(empty, "empty.zip"), "Toolchain zip missing bin/cmake."},
        {garbage, "Failed to extract toolchain zip."},
        {missing, "Toolchain zip not found: " + missing},
    };
    for (const auto& row : refusals) {
        std::string error;
        EXPECT_EQ(install(row.archive, &error), 0);
        EXPECT_EQ(error, row.error);
        EXPECT_FALSE(fs::exists(base() + "/.staging-host"));
    }
    // SetUp blanked the other variables that could name a cache, so an empty HOME leaves no base
    // at all. The archive used is the garbage one, yet the message is about the folder: the base
    // is settled before the archive is unpacked.
    host_env_set("HOME", "");
    std::string error;
    EXPECT_EQ(install(garbage, &error), 0);
    EXPECT_EQ(error, "Cannot resolve shared toolchain directory.");
    EXPECT_TRUE(tmp_is_empty());
}

// Follows one install through all it changes: the new folder, "latest", the project's link and
// pointer, the pinned state, and the removal of older installs.
TEST_F(ToolchainInstall, InstallPointsLatestAndTheProjectAndPrunesOlderInstalls) {
    // The base starts with two installs that pruning should take (1.0.14 and offline) and three
    // things it should leave. "mine" is the close case: it is a complete pack with a version file,
    // but its folder name is not the tag that version gives.
    make_pack(base() + "/1.0.14", {"1.0.14"});
    make_pack(base() + "/offline", {});
    make_pack(base() + "/mine", {"1.0.14"});
    write_file(base() + "/photos/a.jpg", "keep");
    write_file(base() + "/.hidden/a", "keep");
    // "latest" already points at 1.0.14, so the install must replace an existing link, and does so
    // before pruning removes that link's target.
    fs::create_directory_symlink(base() + "/1.0.14", base() + "/latest");
    Calls calls;
    std::string error;
    ASSERT_EQ(install(pack_archive("new.zip", "1.0.15"), &error, &calls), 1) << error;
    const std::string dest = base() + "/1.0.15";
    EXPECT_EQ(fs::read_symlink(base() + "/latest"), dest);
    EXPECT_EQ(fs::read_symlink(project() + "/toolchain"), dest);
    EXPECT_EQ(read_file(dest + "/.trelvan-bin"), dest + "/bin\n");  // the project's toolchain links to the pack
    // The pointer goes through the checked writer: a link planted at its name
    // is never written through, and the refusal is said.
    const std::string planted = dir_.str("planted-pointer");
    // A plain write to the pointer's name would follow the link and overwrite this file, so its
    // text shows whether the link was followed.
    write_file(planted, "kept\n");
    fs::remove(dest + "/.trelvan-bin");
    fs::create_symlink(planted, dest + "/.trelvan-bin");
    // The refusal's text goes to stderr, and the function itself answers just true or false; hence
    // the capture around the call.
    testing::internal::CaptureStderr();
    EXPECT_FALSE(write_project_toolchain_stamp((dest + "/bin").c_str()));
    const std::string said = testing::internal::GetCapturedStderr();
    EXPECT_NE(said.find(".trelvan-bin: it is a symbolic link, not a file"), std::string::npos) << said;
    EXPECT_EQ(read_file(planted), "kept\n");
    EXPECT_TRUE(fs::is_symlink(dest + "/.trelvan-bin"));
    // The same call succeeds once the link is gone, which shows that the link was the sole cause
    // of the refusal.
    fs::remove(dest + "/.trelvan-bin");
    ASSERT_TRUE(write_project_toolchain_stamp((dest + "/bin").c_str()));
    EXPECT_EQ(read_file(dest + "/.trelvan-bin"), dest + "/bin\n");
    // The pinned value is the bin folder, while the two overlay variables below hold the pack's
    // root, one level up.
    EXPECT_EQ(std::string(g_pinned_toolchain_bin), dest + "/bin");
    EXPECT_EQ(overlay("HALVIC_TOOLCHAIN_DIR"), dest);
    EXPECT_EQ(overlay("TRELVAN_TOOLCHAIN_DIR"), dest);
    EXPECT_FALSE(fs::exists(base() + "/1.0.14"));
    EXPECT_FALSE(fs::exists(base() + "/offline"));
    EXPECT_TRUE(fs::exists(base() + "/mine/bin/cmake"));
    EXPECT_EQ(read_file(base() + "/photos/a.jpg"), "keep");
    EXPECT_EQ(read_file(base() + "/.hidden/a"), "keep");
    EXPECT_FALSE(fs::exists(base() + "/.staging-host"));
    // The whole sequence is compared, so a missing, extra or reordered report fails the test.
    // Comparing floats for equality holds here as long as the host passes the same literals.
    // Activating comes before removing, so the old pack is still there until the new one is in
    // use.
    const Calls expected = {{"Extracting portable cmake/clang…", 0.45f},
                            {"Installing into shared toolchain cache…", 0.7f},
                            {"Activating toolchain…", 0.85f},
                            {"Removing older toolchain installs…", 0.92f}};
    EXPECT_EQ(calls, expected);
}

// Points the cache at a folder that also holds the user's own files and checks that pruning leaves
// them.
TEST_F(ToolchainInstall, ACacheBaseAnywhereLosesOnlyWhatTheProgramMade) {
    // The variable names the base itself: the pack lands in halvic-shared/1.0.15, with none of the
    // folders that lie below HOME in the default base.
    const std::string shared = dir_.str("halvic-shared");
    host_env_set("HALVIC_TOOLCHAIN_CACHE", shared.c_str());
    write_file(shared + "/documents/letter.txt", "keep");
    // The link is made before its target exists, which create_directory_symlink allows; the
    // write_file that follows creates the folder behind it.
    fs::create_directory_symlink(dir_.str("elsewhere"), shared + "/link-out");
    write_file(dir_.str("elsewhere/file.txt"), "keep");
    std::string error;
    ASSERT_EQ(install(pack_archive("p.zip", "1.0.15"), &error), 1) << error;
    EXPECT_TRUE(fs::exists(shared + "/1.0.15/bin/cmake"));
    EXPECT_EQ(read_file(shared + "/documents/letter.txt"), "keep");
    // Both the link and the file behind it are checked: pruning must neither remove the link nor
    // go through it and delete the contents.
    EXPECT_TRUE(fs::is_symlink(shared + "/link-out"));
    EXPECT_EQ(read_file(dir_.str("elsewhere/file.txt")), "keep");
}

TEST_F(ToolchainInstall, OutsideTextReachesNoShell) {
    const std::string cwd = dir_.str("cwd");
    fs::create_directories(cwd);
    // The name begins with -x, which a tool could take for an option, and holds quotes, a space,
    // both forms of command substitution and a semicolon. If a shell parsed it, one of the touch
    // commands would leave a file behind.
    const std::string name = "-x \"q\" $(touch pwned) `touch pwned2` ;touch pwned3.zip";
    fs::copy_file(pack_archive("p.zip", "1.0.15"), cwd + "/" + name);
    const fs::path old_cwd = fs::current_path();
    // The name is passed as a relative path so that it really begins with the dash; a full path
    // would begin with a slash and hide that case. That needs the working folder to be the one
    // holding the copy.
    fs::current_path(cwd);
    std::string error;
    const int ok = install(name, &error);
    // The working folder belongs to the whole process, so it is put back before the checks and
    // before later tests run.
    fs::current_path(old_cwd);
    EXPECT_EQ(ok, 1) << error;
    // A stray command could run in either working folder, so both are searched. pwned3 is listed
    // with and without its suffix, in case the name's .zip ending was cut off before use.
    for (const char* planted : {"pwned", "pwned2", "pwned3.zip", "pwned3"}) {
        EXPECT_FALSE(fs::exists(cwd + "/" + planted)) << planted;
        EXPECT_FALSE(fs::exists(old_cwd / planted)) << planted;
    }
}

// Feeds the install archives whose entries name places outside the folder they are unpacked into,
// once as zip and once as tar.
TEST_F(ToolchainInstall, HostileArchivesLandNothingOutsideStaging) {
    const std::string outside = dir_.str("outside");
    fs::create_directories(outside);
    // Python writes the entries one by one, since the archive tools would not store such names
    // from a folder. A sound pack comes first, then a path with "..", an absolute path, and a link
    // to the outside folder followed by a file beneath that link. For zip, create_system 3 marks
    // Unix, and the upper 16 bits of external_attr carry the file mode, where 0o120777 means a
    // symbolic link whose target is the entry's data.
    const char* script = R"(
import io, sys, tarfile, zipfile
kind, out, outside = sys.argv[1], sys.argv[2], sys.argv[3]
pack = [("pack/bin/cmake", "/usr/bin/cmake", True), ("pack/halvic-toolchain.json", '{"version":"1.0.15"}', False)]
hostile = [("../escaped.txt", "x", False), (outside + "/absolute.txt", "x", False),
           ("link", outside, True), ("link/through.txt", "x", False)]
entries = pack + hostile
if kind == "zip":
    with zipfile.ZipFile(out, "w") as z:
        for name, data, is_link in entries:
            info = zipfile.ZipInfo(name)
            info.create_system = 3
            info.external_attr = ((0o120777 if is_link else 0o100755) << 16)
            z.writestr(info, data)
else:
    with tarfile.open(out, "w") as t:
        for name, data, is_link in entries:
            info = tarfile.TarInfo(name)
            if is_link:
                info.type = tarfile.SYMTYPE
                info.linkname = data
                t.addfile(info)
            else:
                raw = data.encode()
                info.size = len(raw)
                info.mode = 0o755
                t.addfile(info, io.BytesIO(raw))
)";
    for (const char* kind : {"zip", "tar"}) {
        SCOPED_TRACE(kind);
        const std::string archive = dir_.str(std::string("hostile.") + kind);
        ASSERT_EQ(run({SKARVEL_PYTHON3, "-c", script, kind, archive, outside}), 0);
        std::string error;
        // The status is left unchecked on purpose: refusing the archive and installing its pack
        // without the stray entries are both acceptable. What counts is where files land.
        install(archive, &error);
        // An empty folder covers two entries at once, absolute.txt and through.txt, because both
        // aim here.
        EXPECT_TRUE(fs::is_empty(outside));
        // Unpacked in .staging-host, "../escaped.txt" would land in the base. The next check
        // covers an unpacking folder one level higher.
        EXPECT_FALSE(fs::exists(base() + "/escaped.txt"));
        EXPECT_FALSE(fs::exists(fs::path(base()).parent_path() / "escaped.txt"));
        fs::remove_all(base());
    }
}

// With a working 1.0.15 installed, a pack that is a link to a folder
// elsewhere, or a broken pack of the same version, is refused and nothing
// installed changes: the working pack, "latest", the project's toolchain
// link and its pointer stay as they were, and nothing is written elsewhere.
TEST_F(ToolchainInstall, RefusedPacksLeaveTheWorkingInstallAlone) {
    std::string error;
    ASSERT_EQ(install(pack_archive("good.zip", "1.0.15"), &error), 1) << error;
    const std::string dest = base() + "/1.0.15";
    // Gathers the install into one string, so a single comparison covers the names in the base,
    // both links, the pointer and the pack's cmake link. read_symlink throws when its path is not
    // a link, so a link replaced by a folder fails the test too.
    const auto state = [&] {
        std::string listing;
        for (const auto& e : fs::directory_iterator(base())) listing += e.path().filename().string() + ";";
        return listing + "latest=" + fs::read_symlink(base() + "/latest").string() +
               ";project=" + fs::read_symlink(project() + "/toolchain").string() + ";pointer=" + read_file(pointer()) +
               ";cmake=" + fs::read_symlink(dest + "/bin/cmake").string();
    };
    const std::string before = state();

    const std::string outside = dir_.str("outside");
    // The folder outside is itself a complete pack with a new enough version, so a refusal must
    // come from the link and not from a poor pack. Its version, 1.0.16, is used nowhere else here,
    // so its folder in the base would give it away if it landed.
    make_pack(outside, {"1.0.16"});
    // lay_out is a plain function pointer, which a lambda converts to only when it captures
    // nothing; that is why src and outside arrive as parameters.
    struct Row {
        const char* name;
        void (*lay_out)(const std::string& src, const std::string& outside);
        const char* error;
    };
    // The last row needs versions compared as numbers: 1.0.2 is older than 1.0.14 because 2 is
    // less than 14, while a comparison of text would put "2" after "14" and let it in.
    const Row rows[] = {
        {"pack folder is a link elsewhere",
         [](const std::string& src, const std::string& out) {
             fs::create_directories(src);
             fs::create_directory_symlink(out, src + "/pack");
         },
         "Toolchain zip refused: its pack folder is a link to somewhere else."},
        {"bin folder is a link elsewhere",
         [](const std::string& src, const std::string& out) {
             // The pack folder is real here and its version is fine; the bin folder alone leads
             // elsewhere. Checking just the outer folder would miss it.
             write_file(src + "/pack/halvic-toolchain.json", "{\"version\": \"1.0.15\"}\n");
             fs::create_directory_symlink(out + "/bin", src + "/pack/bin");
         },
         "Toolchain zip refused: its pack folder is a link to somewhere else."},
        {"same version, cmake will not run",
         [](const std::string& src, const std::string&) {
             // This version has the same tag as the working install, so it would take that
             // folder's place. The new cmake therefore has to be run before the old pack is
             // touched.
             write_file(src + "/pack/halvic-toolchain.json", "{\"version\": \"1.0.15\"}\n");
             write_file(src + "/pack/bin/cmake", "#!/bin/sh\nexit 1\n", true);
         },
         "Extracted toolchain but bin/cmake is missing or will not run (bin/cmake --version failed)."},
        {"a sound pack older than the oldest this build uses",
         [](const std::string& src, const std::string&) { make_pack(src + "/pack", {"1.0.2"}); },
         "Toolchain zip refused: it holds version 1.0.2, older than 1.0.14, the oldest this build uses. Pick a "
         "newer cmake-clang-v1 zip, or enable automatic download."},
    };
    int n = 0;
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        const std::string src = dir_.str("src-refused-" + std::to_string(n));
        row.lay_out(src, outside);
        // n names both the source folder and the archive, and is raised here, after its last use
        // in the round.
        EXPECT_EQ(install(zip_of(src, "refused-" + std::to_string(n++) + ".zip"), &error), 0);
        EXPECT_EQ(error, row.error);
        EXPECT_EQ(state(), before);
        // The pointer is written into the pack's folder. Had the linked pack been activated, the
        // file would have appeared in the outside folder.
        EXPECT_FALSE(fs::exists(outside + "/.trelvan-bin"));
        EXPECT_FALSE(fs::exists(base() + "/1.0.16"));
        EXPECT_FALSE(fs::exists(base() + "/.staging-host"));
    }
    EXPECT_EQ(resolved(), dest + "/bin");

    // A sound pack of the same version replaces the working one.
    const std::string again = dir_.str("src-again");
    // The third member gives this pack a lib folder, which the first one lacks. The version is the
    // same, so lib is what shows that the old files were really replaced.
    make_pack(again + "/pack", {"1.0.15", Clang::kNone, true});
    ASSERT_EQ(install(zip_of(again, "again.zip"), &error), 1) << error;
    EXPECT_TRUE(fs::exists(dest + "/lib"));
    EXPECT_EQ(fs::read_symlink(base() + "/latest"), dest);
    EXPECT_FALSE(fs::exists(base() + "/.staging-host"));
}

// Downloads through real curl from a file address and checks the digest, the allowed protocols and
// the message when curl cannot start.
TEST_F(ToolchainInstall, DownloadsAreCheckedAgainstAPublishedDigest) {
    const std::string archive = pack_archive("release.zip", "1.0.15");
    const std::string changed = dir_.str("changed.zip");
    fs::copy_file(archive, changed);
    const std::string digest_of_original = dir_.str("original.sha256");
    // sha256sum also writes the file's name, here release.zip, while the served copy is called
    // served.zip. The matching row still passes, so the digest counts and not that name.
    ASSERT_EQ(run({"sh", "-c", "sha256sum \"$1\" > \"$2\"", "sh", archive, digest_of_original}), 0);
    {
        // Opening for both reading and writing keeps the contents, so one byte changes in place
        // and the size stays. Offset 10 of a zip lies in the first entry's time stamp, not in
        // packed data, so it takes the digest to notice the change.
        std::fstream f(changed, std::ios::in | std::ios::out | std::ios::binary);
        f.seekp(10);
        f.put('\x7f');
    }
    // A digest is optional: without one the install goes ahead, and with one it must match. The
    // last row's curl is a script with a missing interpreter. Starting it gives the same system
    // error as a missing program, so the expected message shows that the host looks further and
    // names the interpreter.
    const struct {
        const char* name;
        std::string archive;
        bool digest;
        const char* protocols;
        int ok;
        const char* error;
        bool curl_without_interpreter = false;  // curl is a script whose interpreter is missing
    } rows[] = {
        {"matching digest", archive, true, "=file", 1, ""},
        {"changed byte", changed, true, "=file", 0, "Downloaded toolchain failed verification (SHA-256)."},
        {"no digest", archive, false, "=file", 1, ""},
        {"https only", archive, false, "=https", 0, "Toolchain download failed (curl)."},
        {"curl without its interpreter", archive, false, "=file", 0,
         "Toolchain download failed: curl could not be started: its interpreter /nonexistent/interpreter is "
         "missing.",
         true},
    };
    // Kept so that the end of each round can undo the broken curl put in front of PATH.
    std::string path;
    host_env_get("PATH", &path);
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        if (row.curl_without_interpreter) {
            const std::string broken = dir_.str("broken-bin");
            fs::create_directories(broken);
            std::ofstream(broken + "/curl") << "#!/nonexistent/interpreter\n";
            fs::permissions(broken + "/curl", fs::perms::owner_all);
            host_env_set("PATH", (broken + ":" + path).c_str());
        }
        // Every round serves the same file name, so the digest left by an earlier round is removed
        // first. Otherwise the "no digest" row would be checked against the one before it.
        const std::string served = dir_.str("served.zip");
        fs::copy_file(row.archive, served, fs::copy_options::overwrite_existing);
        fs::remove(served + ".sha256");
        if (row.digest) fs::copy_file(digest_of_original, served + ".sha256");
        serve(served, row.protocols);
        Calls calls;
        char error[256] = "x";
        EXPECT_EQ(host_download_and_install_toolchain(record, &calls, error, sizeof error), row.ok);
        EXPECT_STREQ(error, row.error);
        // The pack is there exactly when the row expects success: a download that fails
        // verification installs nothing.
        EXPECT_EQ(fs::exists(base() + "/1.0.15/bin/cmake"), row.ok == 1);
        EXPECT_FALSE(fs::exists(base() + "/.staging-host"));
        // An ASSERT, because the next line reads calls[0], which is undefined on an empty vector.
        ASSERT_FALSE(calls.empty());
        EXPECT_EQ(calls[0], std::make_pair(std::string("Downloading portable cmake/clang…"), 0.1f));
        EXPECT_TRUE(tmp_is_empty());
        fs::remove_all(base());
        host_env_set("PATH", path.c_str());
    }
}

// Goes through the three modes: 0 uses a picked archive or else what is installed, 1 is satisfied
// by a good installed pack, and 2 downloads an update even then.
TEST_F(ToolchainInstall, EnsureByMode) {
    Calls calls;
    char error[512] = "x";
    // An empty project root is refused before the mode matters, so it is tested first and then put
    // back for the rest.
    g_project_root[0] = '\0';
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, record, &calls), 0);
    EXPECT_STREQ(error, "Project root is not available.");
    codegen_copy_text(g_project_root, sizeof g_project_root, project().c_str());

    EXPECT_EQ(host_ensure_toolchain_with_progress(0, nullptr, error, sizeof error, record, &calls), 0);
    EXPECT_STREQ(error,
                 "No portable toolchain found. Enable automatic download, pick a cmake-clang-v1 zip, or set "
                 "HALVIC_TOOLCHAIN_DIR.");

    // A picked archive with a pack below the minimum.
    calls.clear();
    // "1.0" has no third part and still counts as older than 1.0.14.
    EXPECT_EQ(host_ensure_toolchain_with_progress(0, pack_archive("old.zip", "1.0").c_str(), error, sizeof error,
                                                  record, &calls),
              0);
    EXPECT_STREQ(error,
                 "Toolchain zip refused: it holds version 1.0, older than 1.0.14, the oldest this build uses. Pick a "
                 "newer cmake-clang-v1 zip, or enable automatic download.");
    EXPECT_FALSE(fs::exists(base() + "/latest")) << "nothing installed";
    // The size is asserted before two entries are read. More reports may follow from the install
    // itself, so just the opening ones are compared.
    ASSERT_GE(calls.size(), 2u);
    EXPECT_EQ(calls[0], std::make_pair(std::string("Repairing broken toolchain cache if needed…"), 0.03f));
    EXPECT_EQ(calls[1], std::make_pair(std::string("Installing toolchain from zip…"), 0.05f));
    fs::remove_all(base());

    // Mode 1 with a good pack: at once, no progress.
    make_pack(base() + "/1.0.14", {"1.0.14"});
    fs::create_directory_symlink(base() + "/1.0.14", base() + "/latest");
    calls.clear();
    EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, record, &calls), 1);
    // No report at all means that the installed pack was accepted without a repair or a download.
    EXPECT_TRUE(calls.empty());

    // Mode 2 downloads even so.
    serve(pack_archive("update.zip", "1.0.15"));
    EXPECT_EQ(host_ensure_toolchain_with_progress(2, nullptr, error, sizeof error, record, &calls), 1) << error;
    ASSERT_GE(calls.size(), 3u);
    EXPECT_EQ(calls[0], std::make_pair(std::string("Preparing toolchain update…"), 0.03f));
    EXPECT_EQ(calls[1], std::make_pair(std::string("Downloading toolchain update…"), 0.05f));
    // The update went through the normal install: "latest" moved on to 1.0.15 and the 1.0.14
    // folder was pruned.
    EXPECT_EQ(fs::read_symlink(base() + "/latest"), base() + "/1.0.15");
    EXPECT_FALSE(fs::exists(base() + "/1.0.14"));
    EXPECT_TRUE(tmp_is_empty());
}

// Checks what the update check answers for each kind of reply, which requests it makes, and that
// it leaves the program's state alone.
TEST_F(ToolchainInstall, UpdateCheckAsksTheReleaseServiceThroughCurl) {
    // "latest" is a real folder here, not a link, and the check reads its version all the same.
    make_pack(base() + "/latest", {"1.0.14"});
    const std::string log = fake_curl();
    // The check sets nothing (it runs beside the launcher's jobs): no pack
    // activated, no overlay variable.
    const std::string path = overlay("PATH");
    // A newer tag answers 1 and an equal one 0, with the tag copied out both times. With no JSON,
    // the tag is the part of the redirect address after /tag/ up to the question mark. A buffer of
    // 4 holds "v1." and its terminator, and that cut tag is not reported as an update; a buffer of
    // 1 has no room for text, so curl is not run. "1" skips the check, "0" does not.
    const struct {
        const char* skip;
        const char* json;
        const char* redirect;
        int latest_size;
        int answer;
        const char* latest;
        bool ran;
    } rows[] = {
        {"1", "{\"tag_name\": \"v1.0.15\"}", "", 64, 0, "", false},
        {"0", "{\"tag_name\": \"v1.0.15\"}", "", 64, 1, "v1.0.15", true},
        {"", "{\"tag_name\":\"1.0.14\"}", "", 64, 0, "1.0.14", true},
        {"", "", "https://example.invalid/releases/tag/v1.0.15?x", 64, 1, "v1.0.15", true},
        {"", "", "", 64, 0, "", true},
        {"", "{\"tag_name\": \"v1.0.15\"}", "", 4, 0, "v1.", true},
        {"", "{\"tag_name\": \"v1.0.15\"}", "", 1, 0, "", false},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(std::string(row.json) + row.redirect + row.skip);
        // The log is appended to, so it is removed each round; its existence afterwards then means
        // that curl ran in this round.
        fs::remove(log);
        host_env_set("HALVIC_TOOLCHAIN_SKIP_UPDATE", row.skip);
        host_env_set("FAKE_CURL_JSON", row.json);
        host_env_set("FAKE_CURL_REDIRECT", row.redirect);
        char installed[64] = "x";
        // The vector has exactly the size passed on and is filled with 'x', so the comparison
        // below holds only if the answer was terminated within it.
        std::vector<char> latest(static_cast<size_t>(row.latest_size), 'x');
        EXPECT_EQ(host_toolchain_update_available(installed, sizeof installed, latest.data(), row.latest_size),
                  row.answer);
        EXPECT_STREQ(latest.data(), row.latest);
        // Skipping clears the installed version too. In the other rows it is filled in even when
        // the request fails or the second buffer is too small.
        EXPECT_STREQ(installed, row.skip[0] == '1' ? "" : "1.0.14");
        EXPECT_EQ(fs::exists(log), row.ran);
        EXPECT_STREQ(g_toolchain_bin, "");
        EXPECT_EQ(overlay("PATH"), path);
        EXPECT_EQ(overlay("HALVIC_TOOLCHAIN_DIR"), "");
        if (row.ran) {
            const std::string calls = read_file(log);
            // Position 0 means that the first request begins with these options: https alone, for
            // the address itself and for redirects. The second request, which asks for the final
            // address, is expected when the first brought no JSON.
            EXPECT_EQ(calls.find("--proto =https --proto-redir =https -fsSL"), 0u) << calls;
            if (!row.json[0]) { EXPECT_NE(calls.find("-w %{url_effective}"), std::string::npos) << calls; }
        }
        EXPECT_TRUE(tmp_is_empty());
    }
}

// The launcher asks on its check thread while a job finds, forgets and pins
// the pack (as ensure, a repair and the generator's result record do), then
// finds and forgets it again and again: the check answers from the pack in
// use, and what the two share is read and written under its lock (the
// program runs under ThreadSanitizer too).
TEST_F(ToolchainInstall, TheLaunchersUpdateCheckRunsBesideAJob) {
    make_pack(base() + "/latest", {"1.0.14"});
    fake_curl();
    host_env_set("FAKE_CURL_JSON", "{\"tag_name\": \"v1.0.15\"}");
    // started holds the checks back until the pack has been found and pinned once. answered ends
    // the job's loop; the loop also has an upper bound, so the thread finishes even if answered is
    // never set.
    std::atomic<bool> started{false};
    std::atomic<bool> answered{false};
    std::thread job([&] {
        const std::string pinned = base() + "/latest/bin";
        char error[256] = "";
        EXPECT_EQ(host_ensure_toolchain_with_progress(1, nullptr, error, sizeof error, nullptr, nullptr), 1) << error;
        toolchain_forget_active();
        // The loop below switches the active record between this path and null, while the pinned
        // record stays. A check that meets the null moment can still name the pack in use.
        EXPECT_TRUE(codegen_set_toolchain_bin(CodegenToolchainBin::kPinned, pinned.c_str()));
        started = true;
        // Found and forgotten again and again until the checks have
        // answered, with nothing else between: a read of the record outside its lock
        // meets these writes unordered.
        for (long k = 0; k < 50000000 && !answered; ++k)
            codegen_set_toolchain_bin(CodegenToolchainBin::kActive, k % 2 ? pinned.c_str() : nullptr);
    });
    while (!started) usleep(1000);
    // Each window (a reopening after a failed relaunch) checks again.
    auto model = std::make_unique<TrelvanV4::LauncherModel>();
    // From here to the join the checks are EXPECTs. An ASSERT would return early and destroy a
    // thread that has not been joined, which ends the program.
    for (int window = 0; window < 4; ++window) {
        SCOPED_TRACE(window);
        // The fields are cleared each time, so a window cannot pass on the answer left by the one
        // before.
        model->toolchain_update_available = 0;
        model->toolchain_version[0] = model->toolchain_notes[0] = '\0';
        model->toolchain_update_available_fn = host_toolchain_update_available;
        TrelvanV4::launcher_model_start_toolchain_check(model.get());
        EXPECT_EQ(model->toolchain_checking, 1);
        // Polling is what brings the thread's answer into the model. 20000 rounds with a sleep of
        // 1 ms give it at least 20 seconds, which leaves room for slow instrumented runs.
        for (int i = 0; i < 20000 && model->toolchain_checking; ++i) {
            TrelvanV4::launcher_model_poll_toolchain_check(model.get());
            if (model->toolchain_checking) usleep(1000);
        }
        TrelvanV4::launcher_toolchain_check_stop();
        EXPECT_EQ(model->toolchain_checking, 0);
        EXPECT_EQ(model->toolchain_update_available, 1);
        EXPECT_STREQ(model->toolchain_version, "1.0.14");
        EXPECT_STREQ(model->toolchain_notes, "v1.0.15");
    }
    // Set before the join; the other way round, the join would wait for the loop to reach its
    // upper bound.
    answered = true;
    job.join();
    EXPECT_TRUE(tmp_is_empty());
}

TEST_F(ToolchainInstall, RepairHealsLatestAndMigratesTheLegacyInstall) {
    fs::create_directories(base());
    // The target is never created, so "latest" is a broken link from the start, and the project
    // pointer below names a folder behind it.
    fs::create_directory_symlink(dir_.str("gone"), base() + "/latest");
    write_file(pointer(), base() + "/latest/bin\n");
    heal_broken_toolchain_pointers();
    // symlink_status looks at the link itself. A plain exists follows it and would answer false
    // for a broken link that is still there.
    EXPECT_FALSE(fs::exists(fs::symlink_status(base() + "/latest")));
    EXPECT_FALSE(fs::exists(pointer()));
    EXPECT_STREQ(host_toolchain_repair_note(0),
                 "Removed a broken portable toolchain cache (compiler/linker failed a smoke test). Download the latest "
                 "pack to continue.");

    // The legacy install is looked for in the account's data folder as the
    // XDG rules name it: an empty or relative variable names none, even one
    // that leads to an install from where the program runs.
    const std::string xdg = dir_.str("xdg");
    // The relative forms lead to the same folders from the present working folder. When a row
    // expects nothing, it is because the path is relative and not because nothing is there.
    const std::string cwd = fs::current_path().string();
    const std::string xdg_relative = fs::relative(xdg, cwd).string();
    const std::string home_relative = fs::relative(home(), cwd).string();
    const std::string in_xdg = xdg + "/trelvan/toolchains/cmake-clang-v1/latest";
    const std::string in_home = home() + "/.local/share/trelvan/toolchains/cmake-clang-v1/latest";
    // Each row sets the two variables, lays the old install in one place and names the link that
    // should appear. A relative XDG_DATA_HOME counts as unset, so HOME is used instead; with HOME
    // relative or empty as well, there is no place to look.
    const struct {
        const char* what;
        std::string xdg, home, legacy;
        std::string latest;  // the preferred pointer made to the legacy install; "" when none
    } rows[] = {
        {"XDG_DATA_HOME absolute", xdg, home(), in_xdg, xdg + "/halvic/toolchains/cmake-clang-v1/latest"},
        {"XDG_DATA_HOME empty", "", home(), in_home, base() + "/latest"},
        {"XDG_DATA_HOME relative", xdg_relative, home(), in_xdg, ""},
        {"XDG_DATA_HOME relative, HOME holds it", xdg_relative, home(), in_home, base() + "/latest"},
        {"HOME relative", "", home_relative, in_home, ""},
        {"HOME empty", "", "", in_home, ""},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        host_env_set("XDG_DATA_HOME", row.xdg.c_str());
        host_env_set("HOME", row.home.c_str());
        // The pack sits in a "wrap" folder inside the legacy install, so resolving has to go
        // through the new link and then find the pack one level down.
        make_pack(row.legacy + "/wrap", {"1.0.14"});
        migrate_legacy_trelvan_toolchain();
        // Both places where a link could appear are checked, so a link made in the wrong one fails
        // the row too.
        for (const std::string& latest : {xdg + "/halvic/toolchains/cmake-clang-v1/latest", base() + "/latest"}) {
            if (latest != row.latest) EXPECT_FALSE(fs::exists(fs::symlink_status(latest))) << latest;
        }
        if (!row.latest.empty()) {
            ASSERT_TRUE(fs::is_symlink(row.latest));
            EXPECT_EQ(fs::read_symlink(row.latest), row.legacy);
            EXPECT_EQ(resolved(), row.latest + "/wrap/bin");
        }
        // Both trees are cleared, or the next row would find this row's install and link.
        fs::remove_all(xdg);
        fs::remove_all(home() + "/.local");
    }
    host_env_set("HOME", home().c_str());
}

// Checks the helpers that make, compare and delete paths, with links and bad input.
TEST_F(ToolchainInstall, PathHelpers) {
    const std::string deep = dir_.str("a/b/c");
    mkdir_p(deep.c_str());
    EXPECT_TRUE(fs::is_directory(deep));
    // Making a folder that already exists changes nothing; a parent that is a file, next, leaves
    // nothing behind.
    mkdir_p(deep.c_str());
    write_file(dir_.str("file"), "x");
    mkdir_p(dir_.str("file/sub").c_str());
    EXPECT_FALSE(fs::exists(dir_.str("file/sub")));
    const std::string too_long = dir_.str(std::string(1400, 'd'));
    // A single name of 1400 characters is beyond the 255 that Linux file systems commonly allow.
    // The check after it looks for a shortened name made in its place.
    mkdir_p(too_long.c_str());
    EXPECT_FALSE(fs::exists(dir_.str(std::string(200, 'd'))));

    fs::create_directory_symlink(dir_.str("a"), dir_.str("via"));
    // Paths are compared after links are followed, so via/b counts as inside a. A folder counts as
    // under itself, "ab" is not under "a" although the text begins the same, and a path that does
    // not exist is under nothing.
    const struct {
        std::string path, dir;
        int under;
    } rows[] = {
        {dir_.str("a/b"), dir_.str("a"), 1},  {dir_.str("a"), dir_.str("a"), 1},
        {dir_.str("via/b"), dir_.str("a"), 1}, {dir_.str("ab"), dir_.str("a"), 0},
        {dir_.str("a"), dir_.str("a/b"), 0},  {dir_.str("missing"), dir_.str("a"), 0},
    };
    // Made before the loop so that the 0 for "ab" comes from the comparison and not from the
    // folder being missing.
    fs::create_directories(dir_.str("ab"));
    for (const auto& row : rows) EXPECT_EQ(path_is_under_dir(row.path.c_str(), row.dir.c_str()), row.under) << row.path;

    // Deleting a folder removes links inside it, never what they point at.
    write_file(dir_.str("kept/file.txt"), "keep");
    fs::create_directories(dir_.str("doomed"));
    fs::create_directory_symlink(dir_.str("kept"), dir_.str("doomed/link"));
    // Here the link is the argument itself, not something inside the folder; the tree it points at
    // must survive.
    rmtree_path(dir_.str("via").c_str());
    EXPECT_TRUE(fs::is_directory(dir_.str("a/b/c")));
    rmtree_path(dir_.str("doomed").c_str());
    EXPECT_FALSE(fs::exists(dir_.str("doomed")));
    EXPECT_EQ(read_file(dir_.str("kept/file.txt")), "keep");
}
