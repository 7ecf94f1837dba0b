// The code generator runner against a fake generator: progress records, the
// error capture, exit statuses and the interpreter choice.
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "support/test_paths.h"
#include "host/codegen/codegen_host.h"
#include "host/host_env_overlay.h"
#include "support/temp_dir.h"
#include "support/test_paths.h"

namespace {

// Runs run_cli_posix() on real child processes and checks what reaches the progress callback, the
// error buffer and the host state, then checks which interpreter find_python() picks. In most
// tests run() saves the wanted output in a file, tells the fake generator through the environment
// overlay what to print and how to end, and hands back the result and the error text. The overlay
// is shared by all runs of one test, so a variable set for one run still applies to the next until
// host_env_clear(). Tests that need another program than the fake generator call the runner
// directly.
const std::string kScript = test_paths::source_dir() + "/host/data/fake_generator.py";

// has_text keeps a null text apart from an empty one, as both are stored as an empty string.
struct Call {
    bool has_text;
    std::string text;
    float fraction;
};

void record(void* user, const char* text, float fraction) {
    // The user pointer is the vector that was given to the runner together with this callback, so
    // the two must be passed as a pair.
    static_cast<std::vector<Call>*>(user)->push_back({text != nullptr, text ? text : "", fraction});
}

class CodegenRunner : public ::testing::Test {
protected:
    // Both are cleared before and after each test: a pinned toolchain or an overlay variable would
    // otherwise carry over into the next one.
    void SetUp() override {
        codegen_host_reset_state();
        host_env_clear();
    }
    void TearDown() override {
        codegen_host_reset_state();
        host_env_clear();
    }

    // Runs the fake generator printing `output`; the error text comes back.
    int run(const std::string& output, const char* exit_status, std::string* error,
            std::vector<Call>* calls = nullptr, size_t error_size = 1024, const char* signal = nullptr) {
        const std::string out = dir_.str("out.txt");
        // The temporary stream closes at the end of this statement, so the file is complete before
        // the child starts. Binary mode keeps the CR LF line of the progress test as written.
        std::ofstream(out, std::ios::binary) << output;
        host_env_set("FAKE_GEN_OUTPUT", out.c_str());
        host_env_set("FAKE_GEN_EXIT", exit_status);
        // Set only when asked for. A signal from an earlier run therefore stays in force until the
        // overlay is cleared.
        if (signal) host_env_set("FAKE_GEN_SIGNAL", signal);
        const char* argv[] = {SKARVEL_PYTHON3, kScript.c_str(), "generate", nullptr};
        // The buffer starts full of Z without a terminator, so an error text the runner failed to
        // write or to end would show up as a run of Zs.
        std::vector<char> buffer(error_size, 'Z');
        // Without a vector to fill there is no callback either, so record() never gets a null user
        // pointer from here. The last argument is the label that opens most of the failure
        // messages.
        const int ok = run_cli_posix(argv, calls ? record : nullptr, calls, buffer.data(), buffer.size(),
                                     "trelvan generate");
        *error = std::string(buffer.data(), strnlen(buffer.data(), buffer.size()));
        return ok;
    }

    test_support::TempDir dir_;
};

}  // namespace

TEST_F(CodegenRunner, ProgressRecordsReachTheCallback) {
    std::vector<Call> calls;
    std::string error;
    // Ten lines make six calls. The empty log message, the event with a space after its colon, the
    // unknown event and the plain line make none. A message is preferred to the phase name, a
    // missing pct arrives as -1, and a phase record with neither text gives a null text. In a
    // message a backslash is dropped and the character after it kept, so an escaped n arrives as
    // the letter n.
    const std::string output =
        "{\"event\":\"phase\",\"phase\":\"codegen\",\"pct\":0.5}\n"
        "{\"event\":\"phase\",\"phase\":\"link\",\"pct\": 1}\n"
        "{\"event\":\"phase\",\"message\":\"Compiling\",\"phase\":\"cc\",\"pct\":0.25}\r\n"
        "{\"event\":\"phase\"}\n"
        "{\"event\":\"log\",\"message\":\"say \\\"hi\\\"\\nnow\"}\n"
        "{\"event\":\"log\",\"message\":\"\"}\n"
        "{\"event\": \"log\",\"message\":\"spaced event\"}\n"
        "{\"event\":\"error\",\"message\":\"bad thing\"}\n"
        "{\"event\":\"other\",\"message\":\"ignored\"}\n"
        "plain line\n";
    ASSERT_EQ(run(output, "0", &error, &calls), 1) << error;
    // Stops the test on a different count, since the loop below indexes the table of six by the
    // number of calls.
    ASSERT_EQ(calls.size(), 6u);
    const struct {
        bool has_text;
        const char* text;
        float fraction;
    } want[] = {
        {true, "codegen", 0.5f},          {true, "link", 1.0f},     {true, "Compiling", 0.25f},
        {false, "", -1.0f},               {true, "say \"hi\"nnow", -1.0f},
        {true, "bad thing", -1.0f},
    };
    for (size_t i = 0; i < calls.size(); ++i) {
        EXPECT_EQ(calls[i].has_text, want[i].has_text) << i;
        EXPECT_EQ(calls[i].text, want[i].text) << i;
        EXPECT_FLOAT_EQ(calls[i].fraction, want[i].fraction) << i;
    }
}

TEST_F(CodegenRunner, FailuresBecomeOneMessage) {
    // 39993 + 8 = 40001 characters, with the distinct ending placed where it shows which part of
    // the line gets quoted.
    const std::string long_line = std::string(40000 - 7, 'x') + "tail-end";
    // A line that reads like an error is preferred to later ordinary output, and the last line is
    // quoted when there is none. Exit status 3 has its own wording about the disc, with or without
    // a reason. A signal is reported by number and name and quotes no output.
    const struct {
        const char* name;
        std::string output;
        const char* status;
        const char* signal;
        std::string message;
    } rows[] = {
        {"traceback then exception", "one\ntwo\nTraceback (most recent call last):\nValueError: boom\n", "1",
         nullptr, "trelvan generate failed (exit 1): ValueError: boom"},
        {"error record, wrong disc", "{\"event\":\"error\",\"message\":\"checksum mismatch\"}\n", "3", nullptr,
         "Disc verification failed: checksum mismatch"},
        {"no output, wrong disc", "", "3", nullptr, "Disc verification failed (wrong dump)."},
        {"no output", "", "2", nullptr, "trelvan generate failed (exit 2)."},
        {"last output when no error line", "done so far\n", "4", nullptr,
         "trelvan generate failed (exit 4): done so far"},
        {"spaced event still captured", "{\"event\": \"error\",\"message\":\"disk full\"}\nlater\n", "1", nullptr,
         "trelvan generate failed (exit 1): later"},
        {"record message with a marker", "{\"event\":\"log\",\"message\":\"link failed\"}\nok\n", "1", nullptr,
         "trelvan generate failed (exit 1): link failed"},
        {"killed by a signal: named, its last output is no reason", "Working for 30 s\n", "0", "9",
         "trelvan generate killed by signal 9 (Killed)."},
    };
    for (const auto& r : rows) {
        std::string error;
        EXPECT_EQ(run(r.output, r.status, &error, nullptr, 1024, r.signal), 0) << r.name;
        EXPECT_EQ(error, r.message) << r.name;
        // Needed because run() does not unset the signal: after the last row, signal 9 would also
        // kill the runs below.
        host_env_clear();
    }

    // A 40000-character line is read in pieces; the last piece is quoted.
    std::string error;
    ASSERT_EQ(run(long_line + "\n", "1", &error), 0);
    // Pieces hold 16383 characters, so the third starts at 32766 and has 40001 - 32766 = 7235
    // left.
    const std::string last_piece = long_line.substr(2 * 16383);
    // The first 479 characters of that piece are quoted, all of them x, so the ending of the line
    // does not appear.
    EXPECT_EQ(error, "trelvan generate failed (exit 1): " + last_piece.substr(0, 479));

    // The message is cut to the caller's buffer.
    ASSERT_EQ(run("", "2", &error, nullptr, 8), 0);
    // Eight bytes hold seven characters and the terminator.
    EXPECT_EQ(error, "trelvan");
}

TEST_F(CodegenRunner, AMissingInterpreterIsReported) {
    // A name without a slash is looked up on PATH. The failed start is reported with the system's
    // error and not as an exit status.
    const char* argv[] = {"skarvel-no-such-python", "x.py", nullptr};
    char error[128];
    EXPECT_EQ(run_cli_posix(argv, nullptr, nullptr, error, sizeof error, "trelvan generate"), 0);
    EXPECT_STREQ(error, "Failed to spawn trelvan generate: No such file or directory");
}

TEST_F(CodegenRunner, AResultPinsAnExistingToolchainOnly) {
    const std::string bin = dir_.str("pack/bin");
    std::filesystem::create_directories(bin);
    std::string error;
    // The run itself still succeeds; a folder that does not exist is just not pinned.
    ASSERT_EQ(run("{\"event\":\"result\",\"toolchain_bin\":\"" + dir_.str("missing/bin") + "\"}\n", "0", &error), 1);
    EXPECT_STREQ(g_pinned_toolchain_bin, "");
    std::string value;
    // The variable may already have a value from elsewhere, so only the missing pack's path is
    // ruled out.
    EXPECT_FALSE(host_env_get("TRELVAN_TOOLCHAIN_DIR", &value) && value == dir_.str("missing"));

    ASSERT_EQ(run("{\"event\":\"result\",\"toolchain_bin\":\"" + bin + "\"}\n", "0", &error), 1);
    EXPECT_EQ(std::string(g_pinned_toolchain_bin), bin);
    ASSERT_TRUE(host_env_get("TRELVAN_TOOLCHAIN_DIR", &value));
    // The pin keeps the bin folder, while the variable gets its parent, the pack.
    EXPECT_EQ(value, dir_.str("pack"));
    EXPECT_EQ(getenv("TRELVAN_TOOLCHAIN_DIR") != nullptr && std::string(getenv("TRELVAN_TOOLCHAIN_DIR")) == value,
              false);  // the process environment is left alone

    // A later child sees the variable through its environment.
    host_env_set("FAKE_GEN_ARGS", dir_.str("args.json").c_str());
    host_env_set("FAKE_GEN_SHOW_ENV", "TRELVAN_TOOLCHAIN_DIR");
    ASSERT_EQ(run("", "0", &error), 1);
    std::ifstream in(dir_.str("args.json"));
    const std::string json((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(json.find("\"argv\": [\"generate\"]"), std::string::npos) << json;
    EXPECT_NE(json.find("\"env\": \"" + dir_.str("pack") + "\""), std::string::npos) << json;
}

// The order of choice is HALVIC_PYTHON, PYTHON, python3 on PATH, then python on PATH. The steps
// add candidates from the weakest to the strongest, so each new one must replace the choice before
// it.
TEST_F(CodegenRunner, InterpreterChoice) {
    test_support::TempDir bin;
    auto shim = [&](const char* name) {
        const std::string p = bin.str(name);
        std::ofstream(p) << "#!/bin/sh\nexit 0\n";
        chmod(p.c_str(), 0755);
        return p;
    };
    std::snprintf(g_python_cmd, sizeof g_python_cmd, "stored");

    // Nothing on PATH, no variables: the stored command stays.
    host_env_set("PATH", bin.str().c_str());
    // An empty value names no interpreter, so the search goes on to PATH, where the folder is
    // still empty.
    host_env_set("HALVIC_PYTHON", "");
    host_env_set("PYTHON", "");
    EXPECT_EQ(find_python(), 0);
    EXPECT_STREQ(g_python_cmd, "stored");

    shim("python");
    EXPECT_EQ(find_python(), 1);
    // A command found on PATH is stored as its bare name, one taken from a variable as the full
    // path.
    EXPECT_STREQ(g_python_cmd, "python");
    shim("python3");
    EXPECT_EQ(find_python(), 1);
    EXPECT_STREQ(g_python_cmd, "python3");

    // A variable naming a missing file is skipped; an existing one wins.
    host_env_set("HALVIC_PYTHON", bin.str("absent").c_str());
    const std::string mine = shim("mine");
    host_env_set("PYTHON", mine.c_str());
    EXPECT_EQ(find_python(), 1);
    EXPECT_EQ(std::string(g_python_cmd), mine);
    // PYTHON is still set to an existing file here, so this shows that HALVIC_PYTHON goes first.
    host_env_set("HALVIC_PYTHON", bin.str("python").c_str());
    EXPECT_EQ(find_python(), 1);
    EXPECT_EQ(std::string(g_python_cmd), bin.str("python"));
}

// The run ends when the generator exits: a process it left behind that still
// holds the output pipe does not hold the job (before, the runner read until
// the pipe closed, so the job lasted as long as the leftover process).
TEST_F(CodegenRunner, EndsAtTheGeneratorsExitThoughALeftoverHoldsThePipe) {
    const std::string script = dir_.str("generator.sh");
    const std::string pid_file = dir_.str("leftover.pid");
    // The background sleep inherits the script's standard output and keeps the pipe open after the
    // shell exits. Its process id goes to the file named by the first argument, so that the test
    // can end it.
    std::ofstream(script) << "sleep 60 &\n"
                             "echo $! > \"$1\"\n"
                             "echo '{\"event\":\"phase\",\"phase\":\"done\",\"pct\":1}'\n"
                             "exit 0\n";
    const char* argv[] = {"/bin/sh", script.c_str(), pid_file.c_str(), nullptr};
    std::vector<Call> calls;
    char error[256] = "";
    // A steady clock is not moved by changes to the system time.
    const auto t0 = std::chrono::steady_clock::now();
    EXPECT_EQ(run_cli_posix(argv, record, &calls, error, sizeof error, "trelvan generate"), 1) << error;
    const auto ms =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    EXPECT_LT(ms, 20000) << "a generous bound, far below the leftover's 60 s";
    ASSERT_EQ(calls.size(), 1u) << "output written before the exit still arrives";
    EXPECT_EQ(calls[0].text, "done");
    pid_t leftover = 0;
    std::ifstream(pid_file) >> leftover;
    // The id stays 0 if the file could not be read, and kill() with 0 would signal the test's own
    // process group.
    if (leftover > 0) kill(leftover, SIGKILL);
}
