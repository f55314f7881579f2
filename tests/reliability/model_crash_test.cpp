// A seeded, model-based crash-consistency test.  A seed chooses a session
// of operations (creates, rewrite walks, delete walks and runs, commits,
// close and reopen, a cache budget, sometimes enough volume to pass the
// log's 32 MiB checkpoint bound); a clean run measures its file operations,
// then runs strike a power loss (crash file system) or an injected I/O
// error (fault file system) at one of them.  The database, reopened over
// what the disk holds, must pass vtl_db_check and hold the multiset of
// int_col values of the last commit that returned 0, or the commit being
// made when the strike fell at or after its commit point write.
//
//   model_crash_test --fuzz FIRST COUNT [JOBS] [OUTDIR]   seeds in children
//                    (alarm() per child: a hang ends as SIGALRM, reported BAD)
//   model_crash_test --seed S [STRIKE]                      one seed, verbose
//   model_crash_test (gtest)                                a fixed batch of seeds
// Environment: MC_EXHAUSTIVE=1 strikes every mutating operation of small
// seeds (drop, scramble, keep, fault, torn fault); MC_KILL=1 kills every
// mutating operation of small seeds, restarts (open and close, a reader, a
// writer) and loses power at every mutating operation of the restart and
// after it (drop, scramble, names kept); MC_CHECKPOINT=1 runs only
// the big seeds and strikes every operation of the commit whose log passed
// 32 MiB and of the commit after it; MC_REALFS=1 makes a third of the
// first opens after a strike go through the operating system's file system
// over the same bytes (in the child's own work folder), compared with the
// crash file system's.
//
// In half the strikes a phase 2 runs the operations again over the same
// in-memory disk once it was checked (after a fault its unsynced writes are
// still pending), struck in turn by a power loss or a fault; after a fault,
// until phase 2 commits, the state the reopen saw or the last commit may
// stand.
#include <gtest/gtest.h>
#if !defined(_WIN32)
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>
#endif

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "crash_file_system.h"
#include "disk_image.h"
#include "fault_file_system.h"
#include "file_bytes.h"
#include "lumo71.h"
#include "testing_hooks.h"
#include "workload.h"

namespace vtl_test {
namespace mc {

// ---------------------------------------------------------------- tracing

struct TraceOp {
    FsOp op;
    int file;  // 0 db, 1 log, 2 other
    uint64_t offset = 0;
    uint64_t size = 0;
    uint32_t first4 = 0xFFFFFFFF;
    vtl_status status = VTL_OK;  // what the call returned
};

int file_kind(const std::string& path) {
    if (path.size() >= 3 && path.compare(path.size() - 3, 3, ".d0") == 0) return 0;
    if (path.size() >= 8 && path.compare(path.size() - 8, 8, "-journal") == 0) return 1;
    return 2;
}

class TraceFs;

class TraceFile : public vtl::ForwardingFile {
  public:
    TraceFile(TraceFs& fs, std::unique_ptr<vtl::File> base, int kind)
        : ForwardingFile(std::move(base)), fs_(fs), kind_(kind) {}
    vtl_status read_at(uint64_t offset, void* buffer, size_t n, size_t* got) override;
    vtl_status write_at(uint64_t offset, const void* buffer, size_t n) override;
    vtl_status sync() override;
    vtl_status truncate(uint64_t size) override;

  private:
    TraceFs& fs_;
    int kind_;
};

class TraceFs : public vtl::FileSystem {
  public:
    explicit TraceFs(vtl::FileSystem& base) : base_(base) {}
    std::vector<TraceOp> ops;
    void add(TraceOp t) { ops.push_back(t); }

    vtl_status open(const std::string& p, bool create, std::unique_ptr<vtl::File>* f) override {
        add({FsOp::open, file_kind(p)});
        std::unique_ptr<vtl::File> b;
        if (vtl_status s = base_.open(p, create, &b)) return s;
        *f = std::make_unique<TraceFile>(*this, std::move(b), file_kind(p));
        return VTL_OK;
    }
    vtl_status recreate(const std::string& p, std::unique_ptr<vtl::File>* f) override {
        add({FsOp::open, file_kind(p)});
        std::unique_ptr<vtl::File> b;
        if (vtl_status s = base_.recreate(p, &b)) return s;
        *f = std::make_unique<TraceFile>(*this, std::move(b), file_kind(p));
        return VTL_OK;
    }
    vtl_status create_new(const std::string& p, std::unique_ptr<vtl::File>* f,
                          bool* taken) override {
        add({FsOp::open, file_kind(p)});
        std::unique_ptr<vtl::File> b;
        if (vtl_status s = base_.create_new(p, &b, taken)) return s;
        if (!*taken) *f = std::make_unique<TraceFile>(*this, std::move(b), file_kind(p));
        return VTL_OK;
    }
    vtl_status move_new(const std::string& from, const std::string& to, bool* taken) override {
        add({FsOp::remove, file_kind(from)});
        return base_.move_new(from, to, taken);
    }
    vtl_status exists(const std::string& p, bool* e) override { return base_.exists(p, e); }
    vtl_status identify(const std::string& p, vtl::FileIdentity* id, bool* found) override {
        return base_.identify(p, id, found);
    }
    vtl_status remove(const std::string& p) override {
        add({FsOp::remove, file_kind(p)});
        return base_.remove(p);
    }
    vtl_status sync_dir(const std::string& p) override {
        add({FsOp::sync, 3});
        return base_.sync_dir(p);
    }

  private:
    vtl::FileSystem& base_;
};

vtl_status TraceFile::read_at(uint64_t offset, void* buffer, size_t n, size_t* got) {
    fs_.add({FsOp::read, kind_, offset, n});
    return ForwardingFile::read_at(offset, buffer, n, got);
}
vtl_status TraceFile::write_at(uint64_t offset, const void* buffer, size_t n) {
    TraceOp t{FsOp::write, kind_, offset, n};
    if (n >= 4) std::memcpy(&t.first4, buffer, 4);
    fs_.add(t);
    const size_t at = fs_.ops.size() - 1;
    vtl_status s = ForwardingFile::write_at(offset, buffer, n);
    fs_.ops[at].status = s;
    return s;
}
vtl_status TraceFile::sync() {
    fs_.add({FsOp::sync, kind_});
    const size_t at = fs_.ops.size() - 1;
    vtl_status s = ForwardingFile::sync();
    fs_.ops[at].status = s;
    return s;
}
vtl_status TraceFile::truncate(uint64_t size) {
    fs_.add({FsOp::truncate, kind_, size});
    return ForwardingFile::truncate(size);
}

std::string describe_op(const TraceOp& t) {
    static const char* files[] = {"db", "log", "other", "folder"};
    char b[160];
    std::snprintf(b, sizeof b, "%s %s off=%llu size=%llu first4=%u", fs_op_name(t.op),
                  files[t.file], (unsigned long long)t.offset, (unsigned long long)t.size,
                  t.first4);
    return b;
}

// A commit record, or a header copy write into page 0 of the file.
bool commit_point_write(const TraceOp& t) {
    if (t.op != FsOp::write) return false;
    if (t.file == 0 && t.offset < 1024) return true;
    if (t.file == 1 && t.offset >= 48 && (t.offset - 48) % 1040 == 0 && t.first4 == 0) {
        // a commit record is a single frame write, or the last frame of a run
        return true;
    }
    if (t.file == 1 && t.size >= 1040) return false;
    return false;
}

// ---------------------------------------------------------------- operations

enum class Kind { create, rewrite, del_every, del_run, del_tail, commit, reopen, check, init };

struct Op {
    Kind kind;
    int64_t a = 0, b = 0;      // create: count, value; rewrite: every, value; del_every: every;
                               // del_run: from, len; del_tail: from
    int64_t commit_at = -1;    // walks: a vtl_db_commit after meeting this many records
    bool advance = false;      // walks: begin/advance rather than first/next
    int64_t commit_every = 0;  // walks and creates: a vtl_db_commit every this many records
};

std::string describe(const Op& o) {
    char b[160];
    const char* walk = o.advance ? "adv" : "next";
    if (o.commit_every > 0) {
        Op plain = o;
        plain.commit_every = 0;
        return describe(plain) + " commit_every " + std::to_string(o.commit_every);
    }
    switch (o.kind) {
        case Kind::create:
            std::snprintf(b, sizeof b, "create %lld x %lld", (long long)o.a, (long long)o.b);
            break;
        case Kind::rewrite:
            std::snprintf(b, sizeof b, "rewrite every %lld -> %lld (%s, commit_at %lld)",
                          (long long)o.a, (long long)o.b, walk, (long long)o.commit_at);
            break;
        case Kind::del_every:
            std::snprintf(b, sizeof b, "delete every %lld (%s, commit_at %lld)", (long long)o.a,
                          walk, (long long)o.commit_at);
            break;
        case Kind::del_run:
            std::snprintf(b, sizeof b, "delete run [%lld, +%lld) (%s, commit_at %lld)",
                          (long long)o.a, (long long)o.b, walk, (long long)o.commit_at);
            break;
        case Kind::del_tail:
            std::snprintf(b, sizeof b, "delete from %lld to end (%s, commit_at %lld)",
                          (long long)o.a, walk, (long long)o.commit_at);
            break;
        case Kind::commit:
            return "commit";
        case Kind::reopen:
            return "close+reopen";
        case Kind::check:
            return "check";
        case Kind::init:
            return "initialize";
    }
    return b;
}

struct Plan {
    uint32_t seed = 0;
    size_t cache = 0;
    bool big = false;
    std::vector<Op> ops;
};

std::string describe(const Plan& p) {
    std::string s = "seed " + std::to_string(p.seed) + " cache " + std::to_string(p.cache) +
                    (p.big ? " big" : "") + "\n";
    for (size_t i = 0; i < p.ops.size(); ++i)
        s += "  [" + std::to_string(i) + "] " + describe(p.ops[i]) + "\n";
    return s;
}

Plan make_plan(uint32_t seed) {
    std::mt19937 r(seed * 2654435761u + 17);
    auto pick = [&](int64_t lo, int64_t hi) {  // inclusive
        return lo + static_cast<int64_t>(r() % static_cast<uint64_t>(hi - lo + 1));
    };
    Plan p;
    p.seed = seed;
    const size_t caches[] = {0, 0, 0, 32 * 1024, 16 * 1024, 8 * 1024, 4 * 1024};
    p.cache = caches[r() % 7];
    p.big = seed % 12 == 7;
    int32_t value = 100;
    int64_t total = 0;  // a rough count for choosing positions
    if (p.big) {
        // Enough changed pages in one session to pass 32 MiB of log.
        const int64_t pages = pick(900, 1100);
        const int64_t n = 63 * pages;
        p.ops.push_back({Kind::create, n, value++});
        p.ops.push_back({Kind::commit});
        total = n;
        const int rounds = static_cast<int>(34000 / pages + pick(0, 4));
        const bool churn = r() % 2;
        for (int i = 0; i < rounds; ++i) {
            Op o{Kind::rewrite, pick(1, 3) == 1 ? 63 : 1, value++};
            o.advance = r() % 2;
            if (r() % 8 == 0) o.commit_at = pick(0, total);
            p.ops.push_back(o);
            if (r() % 10 == 0) p.ops.push_back({Kind::del_run, pick(0, total), pick(63, 2000)});
            if (r() % 10 == 0) p.ops.push_back({Kind::create, pick(1, 3000), value++});
            if (churn && i >= rounds - 6) {
                // Shrink and grow again around the checkpoint.
                Op cut{Kind::del_tail, pick(total / 4, total)};
                cut.advance = r() % 2;
                if (r() % 3 == 0) cut.commit_at = pick(0, total);
                p.ops.push_back(cut);
                if (r() % 2) p.ops.push_back({Kind::commit});
                p.ops.push_back({Kind::create, pick(63, total), value++});
                if (r() % 4 == 0) p.ops.push_back({Kind::reopen});
            }
            p.ops.push_back({Kind::commit});
        }
        if (r() % 2) p.ops.push_back({Kind::del_tail, pick(0, total / 2)});
        if (r() % 2) p.ops.push_back({Kind::create, pick(100, 5000), value++});
        if (r() % 2) p.ops.push_back({Kind::commit});
        return p;
    }
    if (seed % 12 == 3) {
        // Many small commits: a commit every record or few (each sync of
        // the crash file system copies the file: kept short).
        const int64_t n = pick(100, 800);
        p.ops.push_back({Kind::create, n, value++});
        p.ops.push_back({Kind::commit});
        for (int i = 0; i < static_cast<int>(pick(1, 3)); ++i) {
            Op o{r() % 3 ? Kind::rewrite : Kind::del_every, r() % 2 ? 1 : pick(2, 5), value++};
            if (o.kind == Kind::del_every) o.a = pick(2, 9);
            o.advance = r() % 2;
            o.commit_every = pick(1, 3);
            p.ops.push_back(o);
            if (r() % 2) p.ops.push_back({Kind::del_tail, pick(0, n)});
            if (r() % 2) p.ops.push_back({Kind::create, pick(1, n), value++});
            p.ops.push_back({r() % 3 ? Kind::commit : Kind::reopen});
        }
        return p;
    }
    if (seed % 3 == 1) {
        // Churn: pages emptied and cut by one commit and grown back by the
        // next, rewrites between, walks that commit mid-way, reopens.
        const int cycles = static_cast<int>(pick(2, 6));
        const int64_t top = 63 * pick(3, 60);
        for (int c = 0; c < cycles; ++c) {
            p.ops.push_back({Kind::create, pick(1, top), value++});
            total += p.ops.back().a;
            if (r() % 2) p.ops.push_back({Kind::commit});
            Op rw{Kind::rewrite, r() % 2 ? 1 : pick(2, 70), value++};
            rw.advance = r() % 2;
            if (r() % 3 == 0) rw.commit_at = pick(0, total);
            if (r() % 5 == 0) rw.commit_every = pick(20, 700);
            p.ops.push_back(rw);
            if (r() % 2) p.ops.push_back({Kind::commit});
            Op cut{r() % 2 ? Kind::del_tail : Kind::del_run, pick(0, total / 2), 63 * pick(1, 40)};
            cut.advance = r() % 2;
            if (r() % 3 == 0) cut.commit_at = pick(0, total);
            p.ops.push_back(cut);
            total = std::min(total, cut.a + (cut.kind == Kind::del_run ? total : 0));
            const int after = static_cast<int>(r() % 4);
            if (after == 0) p.ops.push_back({Kind::commit});
            if (after == 1) p.ops.push_back({Kind::reopen});
            if (after == 2) {
                p.ops.push_back({Kind::commit});
                p.ops.push_back({Kind::create, pick(1, top), value++});
                total += p.ops.back().a;
                p.ops.push_back({Kind::commit});
            }
            if (r() % 5 == 0) p.ops.push_back({Kind::check});
        }
        return p;
    }
    const int64_t scale = r() % 4 == 0 ? 20000 : (r() % 2 ? 3000 : 600);
    const int n_ops = static_cast<int>(pick(4, 24));
    for (int i = 0; i < n_ops; ++i) {
        const int what = static_cast<int>(r() % 100);
        Op o{Kind::commit};
        o.advance = r() % 2;
        const int64_t span = std::max<int64_t>(total, 1);
        if (r() % 6 == 0) o.commit_at = pick(0, span);
        if (what < 22 || total == 0) {
            o = Op{Kind::create, pick(1, scale / 3 + 1), value++};
            total += o.a;
        } else if (what < 38) {
            o.kind = Kind::rewrite;
            const int64_t everies[] = {1, 1, 2, 3, 7, 63, 64, 100};
            o.a = everies[r() % 8];
            o.b = value++;
        } else if (what < 46) {
            o.kind = Kind::del_every;
            const int64_t everies[] = {1, 2, 3, 5, 63};
            o.a = everies[r() % 5];
            total -= total / o.a;
        } else if (what < 56) {
            o.kind = Kind::del_run;
            o.a = pick(0, span);
            o.b = pick(1, 63 * pick(1, 8));
            total -= std::min(o.b, std::max<int64_t>(0, total - o.a));
        } else if (what < 62) {
            o.kind = Kind::del_tail;
            o.a = pick(0, span);
            total = std::min(total, o.a);
        } else if (what < 86) {
            o = Op{Kind::commit};
        } else if (what < 93) {
            o = Op{Kind::reopen};
        } else if (what < 97) {
            o = Op{Kind::check};
        } else {
            o = Op{Kind::init};
            total = 0;
        }
        if (r() % 7 == 0 && o.kind != Kind::commit && o.kind != Kind::reopen &&
            o.kind != Kind::check && o.kind != Kind::init)
            o.commit_every = pick(1, 400);
        p.ops.push_back(o);
    }
    return p;
}

// ---------------------------------------------------------------- the session

void add_value(Contents& c, int32_t v, int64_t n) {
    if ((c[v] += n) == 0) c.erase(v);
}
int64_t count_of(const Contents& c) {
    int64_t n = 0;
    for (const auto& [v, k] : c) n += k;
    return n;
}

// A call that ends or makes a commit: a vtl_db_commit or a close.
struct CommitCall {
    size_t op = 0;
    const char* what = "";
    size_t trace_begin = 0, trace_end = 0;
};

struct Outcome {
    Contents done;
    Contents committed;
    bool failed = false;
    vtl_status status = VTL_OK;
    std::string failed_call;
    size_t failed_op = 0;
    bool failed_in_commit = false;        // a vtl_db_commit or a close
    Contents would_be;                    // the model had the failed commit taken effect
    int commit_index = -1;                // the index of the failed commit call
    std::vector<std::string> problems;    // a fault whatever the strike
    std::vector<std::string> after_fail;  // calls that returned 0 after a failure
    bool commit_ok_after_failure = false;
    std::vector<CommitCall> commits;  // every commit call, in order
    int commits_ok = 0;               // commit calls that returned 0 before any failure
};

struct Runner {
    const Plan& plan;
    TraceFs* trace = nullptr;  // the measured run only
    Outcome out;
    Engine engine;
    bool open = false;
    int commit_calls = 0;

    size_t tsize() const { return trace ? trace->ops.size() : 0; }

    // Returns false once the session has failed and should stop.
    bool note(vtl_status s, const std::string& call, size_t op, bool is_commit) {
        if (s == VTL_OK) {
            if (out.failed) {
                out.after_fail.push_back(call + " (op " + std::to_string(op) + ")");
                if (is_commit) out.commit_ok_after_failure = true;
            }
            return true;
        }
        if (!out.failed) {
            out.failed = true;
            out.status = s;
            out.failed_call = call;
            out.failed_op = op;
            out.failed_in_commit = is_commit;
            out.would_be = out.done;
            out.commit_index = is_commit ? commit_calls - 1 : -1;
        }
        return false;
    }

    vtl_status do_commit(size_t op, const char* what) {
        CommitCall c{op, what, tsize(), 0};
        ++commit_calls;
        vtl_status s =
            std::string(what) == "close" ? engine.close() : vtl_db_commit(engine.task, VTL_OPEN_DB);
        c.trace_end = tsize();
        out.commits.push_back(c);
        if (s == VTL_OK && !out.failed) out.committed = out.done, ++out.commits_ok;
        note(s, what, op, true);
        return s;
    }

    void problem(const std::string& p) {
        if (!out.failed) out.problems.push_back(p);
    }

    // A walk over every record; `act` says what to do with the i-th record
    // (0 keep, 1 rewrite to o.b, 2 delete).
    bool walk(size_t idx, const Op& o, const std::function<int(int64_t)>& act) {
        vtl_status s = o.advance ? vtl_rec_begin(SIMPLE_RECORD, engine.task, VTL_OPEN_DB)
                                 : vtl_rec_first(SIMPLE_RECORD, engine.task, VTL_OPEN_DB);
        Contents before = out.done, seen;
        int64_t i = 0;
        bool ok = true;
        for (; s == VTL_OK; ++i) {
            if (i == o.commit_at && do_commit(idx, "commit mid-walk") != VTL_OK) return false;
            if (o.commit_every > 0 && i > 0 && i % o.commit_every == 0 &&
                do_commit(idx, "commit mid-walk") != VTL_OK)
                return false;
            vtl_simple_record rec{};
            s = vtl_rec_read(&rec, engine.task, VTL_OPEN_DB);
            if (!note(s, "read", idx, false)) return false;
            if (rec.sysnulls_ != 0) problem("op " + std::to_string(idx) + ": sysnulls set");
            add_value(seen, rec.int_col, 1);
            const int a = act(i);
            if (a == 1) {
                vtl_simple_record w{};
                w.int_col = static_cast<int32_t>(o.b);
                s = vtl_rec_write(&w, engine.task, VTL_OPEN_DB);
                if (!note(s, "write", idx, false)) return false;
                add_value(out.done, rec.int_col, -1);
                add_value(out.done, w.int_col, 1);
            } else if (a == 2) {
                s = vtl_rec_delete(engine.task, VTL_OPEN_DB);
                if (!note(s, "delete", idx, false)) return false;
                add_value(out.done, rec.int_col, -1);
            }
            s = o.advance ? vtl_rec_advance(engine.task, VTL_OPEN_DB)
                          : vtl_rec_next(engine.task, VTL_OPEN_DB);
        }
        if (s != VTL_END) return note(s, "walk step", idx, false) && false;
        if (seen != before) {
            problem("op " + std::to_string(idx) + ": the walk met " + vtl_test::describe(seen) +
                    " where the model holds " + vtl_test::describe(before));
            ok = false;
        }
        return ok || true;
    }

    bool open_db(size_t idx) {
        vtl_status s = engine.open();
        open = s == VTL_OK;
        if (!note(s, "open", idx, false)) return false;
        return true;
    }

    void run() {
        if (!open_db(0)) return;
        for (size_t i = 0; i < plan.ops.size(); ++i) {
            const Op& o = plan.ops[i];
            if (out.failed && (o.kind == Kind::reopen)) break;
            switch (o.kind) {
                case Kind::create: {
                    vtl_simple_record rec{};
                    rec.int_col = static_cast<int32_t>(o.b);
                    for (int64_t k = 0; k < o.a; ++k) {
                        if (o.commit_every > 0 && k > 0 && k % o.commit_every == 0 &&
                            do_commit(i, "commit mid-create") != VTL_OK)
                            break;
                        vtl_status s =
                            vtl_rec_create(SIMPLE_RECORD, &rec, engine.task, VTL_OPEN_DB);
                        if (!note(s, "create", i, false)) break;
                        add_value(out.done, rec.int_col, 1);
                    }
                    break;
                }
                case Kind::rewrite:
                    walk(i, o, [&](int64_t k) { return k % o.a == 0 ? 1 : 0; });
                    break;
                case Kind::del_every:
                    walk(i, o, [&](int64_t k) { return (k + 1) % o.a == 0 ? 2 : 0; });
                    break;
                case Kind::del_run:
                    walk(i, o, [&](int64_t k) { return k >= o.a && k < o.a + o.b ? 2 : 0; });
                    break;
                case Kind::del_tail:
                    walk(i, o, [&](int64_t k) { return k >= o.a ? 2 : 0; });
                    break;
                case Kind::commit:
                    do_commit(i, "commit");
                    break;
                case Kind::check: {
                    vtl_status s = vtl_db_check(engine.task, VTL_OPEN_DB);
                    if (s == VTL_DAMAGED) problem("op " + std::to_string(i) + ": check DAMAGED");
                    note(s, "check", i, false);
                    break;
                }
                case Kind::init: {
                    vtl_status s = vtl_db_initialize(engine.task, VTL_OPEN_DB);
                    if (note(s, "initialize", i, false)) out.done.clear();
                    break;
                }
                case Kind::reopen: {
                    vtl_status s = do_commit(i, "close");
                    open = false;
                    if (s != VTL_OK) return;
                    if (!open_db(i)) return;
                    break;
                }
            }
            if (out.failed && o.kind == Kind::reopen) return;
        }
        if (open) do_commit(plan.ops.size(), "close");
        open = false;
    }
};

Outcome run_session(const Plan& plan, vtl::FileSystem& fs, TraceFs* trace,
                    const Contents& base = {}) {
    vtl::use_file_system(&fs);
    vtl::set_page_cache_budget(plan.cache);
    Runner r{plan, trace, Outcome{}, Engine{}};
    r.out.done = base;
    r.out.committed = base;
    r.run();
    r.engine.close();  // releases whatever is up
    vtl::use_file_system(nullptr);
    vtl::set_page_cache_budget(0);
    return std::move(r.out);
}

// Opens what the disk holds, checks it whole and reads it.
bool reopen(vtl::FileSystem& fs, Contents* c, std::string* why) {
    vtl::use_file_system(&fs);
    vtl::set_page_cache_budget(0);
    Engine e;
    bool ok = true;
    vtl_status s = e.open();
    if (s != VTL_OK) {
        *why = std::string("reopen: ") + vtl_status_label(s);
        ok = false;
    } else {
        s = vtl_db_check(e.task, VTL_OPEN_DB);
        if (s != VTL_OK) *why = std::string("check: ") + vtl_status_label(s), ok = false;
        vtl_status r = read_contents(e.task, c);
        if (r != VTL_OK) *why += std::string(" read: ") + vtl_status_label(r), ok = false;
    }
    s = e.close();
    if (ok && s != VTL_OK)
        *why = std::string("close after reopen: ") + vtl_status_label(s), ok = false;
    vtl::use_file_system(nullptr);
    return ok;
}

// ---------------------------------------------------------------- strikes

// What the process that starts after a killed one does: opens and closes
// (rolling a log forward, cutting a tail), reads every record, or adds a
// few records and commits them at its close.
enum class Restart { open_close, reader, writer };
constexpr int RESTART_KINDS = 3;
constexpr int32_t RESTART_VALUE = 424242;
constexpr int64_t RESTART_RECORDS = 70;  // more than a page's worth

struct Strike {
    bool crash = true;
    CrashMode mode = CrashMode::scramble;
    Fault fault;  // fault.kinds, k
    FsOpMask kinds = MUTATING_OPS;
    uint64_t k = 0;
    bool recovery_crash = false;
    uint64_t recovery_k = 0;
    // A kill at the session's k-th operation of `kinds` in place of a power
    // loss; then a restart, itself killed at its `restart_kill_k`-th
    // mutating operation when not 0 (and opened again by a last process),
    // and the power lost at the `loss_k`-th mutating operation after the
    // kill, or after everything when 0, in `mode`.
    bool kill = false;
    Restart restart = Restart::open_close;
    uint64_t restart_kill_k = 0;
    uint64_t loss_k = 0;
    uint32_t scramble_seed = 0;  // tells scrambles of the same strike apart
};

const char* mode_name(CrashMode m) {
    switch (m) {
        case CrashMode::drop:
            return "drop";
        case CrashMode::keep:
            return "keep";
        case CrashMode::scramble:
            return "scramble";
        case CrashMode::names_kept:
            return "names_kept";
    }
    return "?";
}

const char* restart_name(Restart r) {
    switch (r) {
        case Restart::open_close:
            return "open-close";
        case Restart::reader:
            return "reader";
        case Restart::writer:
            return "writer";
    }
    return "?";
}

std::string describe(const Strike& s) {
    char b[200];
    if (s.kill)
        std::snprintf(
            b, sizeof b, "kill before op %llu of mask %u, %s restart%s, power loss (%s) %s",
            (unsigned long long)s.k, s.kinds, restart_name(s.restart),
            s.restart_kill_k ? (" killed at " + std::to_string(s.restart_kill_k)).c_str() : "",
            mode_name(s.mode),
            s.loss_k ? ("at op " + std::to_string(s.loss_k)).c_str() : "after all");
    else if (s.crash)
        std::snprintf(b, sizeof b, "crash %s before op %llu of mask %u%s", mode_name(s.mode),
                      (unsigned long long)s.k, s.kinds,
                      s.recovery_crash
                          ? (" + recovery crash at " + std::to_string(s.recovery_k)).c_str()
                          : "");
    else
        std::snprintf(b, sizeof b, "fault %s%s%s k=%llu mask %u", vtl_status_label(s.fault.status),
                      s.fault.torn_write ? " torn" : "", s.fault.persistent ? " persistent" : "",
                      (unsigned long long)s.k, s.fault.kinds);
    return b;
}

struct Log {
    FILE* f = stdout;
    std::string text;
    void operator()(const char* fmt, ...) {
        char b[4096];
        va_list ap;
        va_start(ap, fmt);
        std::vsnprintf(b, sizeof b, fmt, ap);
        va_end(ap);
        std::fputs(b, f);
        std::fflush(f);
        text += b;
    }
};

struct SeedResult {
    int strikes = 0;
    int failures = 0;
    uint64_t ops = 0;
    bool big = false;
    std::string first_failure;
};

// Indices of the ops of `kinds` in the trace, in order.
std::vector<size_t> masked(const std::vector<TraceOp>& t, FsOpMask kinds) {
    std::vector<size_t> out;
    for (size_t i = 0; i < t.size(); ++i)
        if (kinds & op_bit(t[i].op)) out.push_back(i);
    return out;
}

// Whether the failed call of `o` is a commit whose commit point write (a
// header copy, a commit record) was made, whole or torn (`torn_fault`: a
// failed write may have left part of itself), in the run `seen`: only then
// may the new state stand.
bool commit_point_made(const Outcome& o, const std::vector<TraceOp>& seen, bool torn_fault,
                       std::string* where) {
    if (!o.failed_in_commit || o.commit_index < 0 ||
        static_cast<size_t>(o.commit_index) >= o.commits.size())
        return false;
    const CommitCall& c = o.commits[o.commit_index];
    for (size_t j = c.trace_begin; j < c.trace_end && j < seen.size(); ++j) {
        if (!commit_point_write(seen[j])) continue;
        if (seen[j].status == VTL_OK || torn_fault) {
            *where += "; the failed " + std::string(c.what) + " made its commit point write " +
                      describe_op(seen[j]) + (seen[j].status ? " (failed)" : "");
            return true;
        }
    }
    *where += "; the failed " + std::string(c.what) + " made no commit point write";
    return false;
}

// Runs one strike; returns "" when clean, else what went wrong.
// `cont`: run over this disk as it is (writes a failed sync left in the
// system's cache still pending), not over `start`; `alt_base`: a state the
// disk may still fall back to until a commit of this run returns.
std::string run_strike(const Plan& plan, const Strike& st, const std::vector<TraceOp>& trace,
                       const DiskImage& start, const Contents& base, int phase2, Log& log,
                       CrashFileSystem* cont = nullptr, const Contents* alt_base = nullptr) {
    CrashFileSystem own(plan.seed * 7919u + static_cast<uint32_t>(st.k));
    CrashFileSystem& disk = cont ? *cont : own;
    if (!cont) load_disk(disk, start);
    CrashFileSystem again(plan.seed + 5);
    CrashFileSystem* after_disk = &disk;
    Outcome o;
    std::vector<TraceOp> seen;  // the strike run's calls, failed ones too
    if (st.crash) {
        if (st.k != UINT64_MAX) disk.crash_at(st.kinds, st.k, st.mode);
        TraceFs tr(disk);
        o = run_session(plan, tr, &tr, base);
        seen = tr.ops;
        disk.crash_at(0, 0, st.mode);
        if (!disk.down() && (st.k == UINT64_MAX || cont))
            disk.crash(st.mode);  // after all returned
        if (!disk.down()) return "the crash never struck";
        disk.restart();
    } else {
        FaultFileSystem fs(disk);
        Fault f = st.fault;
        f.k = st.k;
        fs.arm(f);
        TraceFs tr(fs);
        o = run_session(plan, tr, &tr, base);
        seen = tr.ops;
        if (fs.injected() == 0 && !cont) return "the fault never struck";
    }
    // Sometimes the first open after the strike goes through the operating
    // system's file system, over the same bytes in the working directory.
    bool real_checked = false;
    Contents real_whole;
    std::string real_why;
    if (std::getenv("MC_REALFS") != nullptr && st.k % 3 == 0 && !st.recovery_crash) {
        namespace fs = std::filesystem;
        for (const auto& e : fs::directory_iterator(fs::current_path()))
            if (e.path().filename().string().rfind("lumo71_db", 0) == 0) fs::remove(e.path());
        for (const auto& [path, bytes] : save_disk(disk)) write_file_bytes(path, bytes);
        real_checked = true;
        if (!reopen(vtl::os_file_system(), &real_whole, &real_why))
            real_why = "real fs: " + real_why;
        for (const auto& e : fs::directory_iterator(fs::current_path()))
            if (e.path().filename().string().rfind("lumo71_db", 0) == 0) fs::remove(e.path());
    }
    std::string err;
    if (!o.after_fail.empty())
        log("NOTE %s: after %s failed (%s), %zu calls returned 0, first %s\n", describe(st).c_str(),
            o.failed_call.c_str(), vtl_status_label(o.status), o.after_fail.size(),
            o.after_fail[0].c_str());
    for (const auto& p : o.problems) err += "PROBLEM " + p + "; ";
    if (o.commit_ok_after_failure) {
        err += "a commit returned 0 after the session failed:";
        for (auto& a : o.after_fail) err += " " + a;
        err += "; ";
    }
    // Where the strike fell, as the measured trace tells it.
    const std::vector<size_t> idx = masked(trace, st.kinds);
    bool allow_new = false;
    std::string where = "?";
    if (st.k >= 1 && st.k <= idx.size())
        where =
            describe_op(trace[idx[st.k - 1]]) + " (trace " + std::to_string(idx[st.k - 1]) + ")";
    // A strike can be swallowed (the second header copy of a commit, the
    // removal of a checkpointed log): then the session's commits stand.
    // The new state may stand only when the failed call is a commit whose
    // commit point write (a header copy, a commit record) was made, whole
    // or torn, in this run.
    allow_new = commit_point_made(o, seen, !st.crash && st.fault.torn_write, &where);
    Contents whole;
    std::string why;
    if (st.recovery_crash) {
        const DiskImage left = save_disk(disk);
        CrashFileSystem first(1);
        load_disk(first, left);
        if (!reopen(first, &whole, &why)) return err + "after the strike " + why + " at " + where;
        load_disk(again, left);
        again.crash_at(MUTATING_OPS, st.recovery_k, st.mode);
        {
            vtl::use_file_system(&again);
            Engine e;
            e.open();
            e.close();
            vtl::use_file_system(nullptr);
        }
        again.crash_at(0, 0, CrashMode::drop);
        again.restart();
        Contents after;
        if (!reopen(again, &after, &why))
            return err + "after the recovery crash " + why + " at " + where;
        after_disk = &again;
        if (after != whole)
            err += "recovery cut short gives " + vtl_test::describe(after) + " where whole gives " +
                   vtl_test::describe(whole) + "; ";
    } else if (!reopen(disk, &whole, &why)) {
        return err + "after the strike (" + o.failed_call + " failed with " +
               vtl_status_label(o.status) + ") " + why + " at " + where;
    }
    if (real_checked && (!real_why.empty() || real_whole != whole))
        err += "the operating system's file system gives " + vtl_test::describe(real_whole) + " " +
               real_why + " where the crash file system gives " + vtl_test::describe(whole) + "; ";
    const bool old_ok =
        whole == o.committed || (alt_base != nullptr && o.commits_ok == 0 && whole == *alt_base);
    const bool new_ok = o.failed_in_commit && whole == o.would_be;
    if (!old_ok && !(new_ok && allow_new)) {
        err += std::string("LOST/CHANGED: after ") + (o.failed ? o.failed_call : "nothing") +
               " of op " + std::to_string(o.failed_op) + " failed (" + vtl_status_label(o.status) +
               ") the disk holds " + vtl_test::describe(whole) + "; last commit " +
               vtl_test::describe(o.committed) +
               (o.failed_in_commit ? "; the failed commit's " + vtl_test::describe(o.would_be)
                                   : std::string()) +
               (new_ok ? " (the new state, but the strike was before the commit point)" : "") +
               "; strike at " + where + "; ";
    }
    if (!err.empty() || phase2 == 0) return err;
    // Phase 2: the same operations over what the strike left, recovered,
    // measured, then a power loss among them.
    const DiskImage recovered = save_disk(*after_disk);
    CrashFileSystem clean2(plan.seed + 99);
    load_disk(clean2, recovered);
    TraceFs t2(clean2);
    Outcome m2 = run_session(plan, t2, &t2, whole);
    if (m2.failed || !m2.problems.empty()) {
        std::string p;
        for (auto& x : m2.problems) p += x + "; ";
        return "phase 2 clean run: " +
               (m2.failed ? m2.failed_call + " failed with " + vtl_status_label(m2.status)
                          : std::string()) +
               " " + p;
    }
    Contents after2;
    if (!reopen(clean2, &after2, &why) || after2 != m2.committed)
        return "phase 2 clean reopen: " + why + " " + vtl_test::describe(after2) + " vs " +
               vtl_test::describe(m2.committed);
    const std::vector<size_t> idx2 = masked(t2.ops, MUTATING_OPS);
    if (idx2.empty()) return "";
    Strike s2;
    s2.crash = true;
    const CrashMode modes[] = {CrashMode::drop, CrashMode::keep, CrashMode::scramble,
                               CrashMode::names_kept};
    std::mt19937 r(static_cast<uint32_t>(phase2));
    s2.mode = modes[r() % 4];
    s2.k = 1 + r() % idx2.size();
    if (r() % 3 == 0) {
        s2.crash = false;
        s2.fault.kinds = MUTATING_OPS;
        s2.kinds = MUTATING_OPS;
        s2.fault.torn_write = r() % 2;
        s2.fault.persistent = r() % 4 == 0;
    }
    if (r() % 2 && !m2.commits.empty()) {
        const CommitCall& c = m2.commits[r() % m2.commits.size()];
        auto lo = std::lower_bound(idx2.begin(), idx2.end(), c.trace_begin);
        auto hi = std::lower_bound(idx2.begin(), idx2.end(), c.trace_end);
        if (hi > lo) s2.k = (lo - idx2.begin()) + 1 + r() % (hi - lo);
    }
    log("  phase 2 (from %s): %s\n", vtl_test::describe(whole).c_str(), describe(s2).c_str());
    // A failed sync may have left the state the reopen found in the cache
    // only: until phase 2 commits, the disk may fall back to the last commit.
    const bool maybe_cached = !st.crash && whole != o.committed;
    const std::string e2 = run_strike(plan, s2, t2.ops, recovered, whole, 0, log, after_disk,
                                      maybe_cached ? &o.committed : nullptr);
    return e2.empty() ? "" : "PHASE 2 " + describe(s2) + ": " + e2;
}

// What a process started after a kill saw and left: the records its open
// found (reader and writer), and whether the commit of its close returned.
struct RestartRun {
    bool opened = false;
    bool read = false;
    Contents found;
    bool committed = false;
    Contents left;  // found and the records added, had the close returned
};

RestartRun run_restart(vtl::FileSystem& fs, Restart kind) {
    vtl::use_file_system(&fs);
    RestartRun run;
    Engine e;
    run.opened = e.open() == VTL_OK;
    if (run.opened && kind != Restart::open_close)
        run.read = read_contents(e.task, &run.found) == VTL_OK;
    run.left = run.found;
    bool added = run.read && kind == Restart::writer;
    vtl_simple_record rec{};
    rec.int_col = RESTART_VALUE;
    for (int64_t n = 0; added && n < RESTART_RECORDS; ++n) {
        added = vtl_rec_create(SIMPLE_RECORD, &rec, e.task, VTL_OPEN_DB) == VTL_OK;
        if (added) add_value(run.left, RESTART_VALUE, 1);
    }
    const vtl_status closed = e.close();
    run.committed = added && closed == VTL_OK;
    vtl::use_file_system(nullptr);
    return run;
}

// A kill, the restart's processes over what it left in the system's
// cache, and a power loss among them: the database must then hold the
// last commit that returned, the killed commit when its commit point
// write was made, or, from a restart whose commit returned, that commit
// alone.  What a restart read must be one of those states too.
std::string run_kill_strike(const Plan& plan, const Strike& st, const std::vector<TraceOp>& trace,
                            Log& log, bool* lost_during_restart_out = nullptr) {
    CrashFileSystem disk(plan.seed * 7919u + static_cast<uint32_t>(st.k) +
                         st.scramble_seed * 104729u);
    disk.kill_at(st.kinds, st.k);
    TraceFs tr(disk);
    const Outcome o = run_session(plan, tr, &tr);
    disk.kill_at(0, 0);
    if (!disk.down()) disk.kill();  // after every call returned
    disk.restart();
    std::string where = "?";
    const std::vector<size_t> idx = masked(trace, st.kinds);
    if (st.k >= 1 && st.k <= idx.size())
        where =
            describe_op(trace[idx[st.k - 1]]) + " (trace " + std::to_string(idx[st.k - 1]) + ")";
    const bool allow_new = commit_point_made(o, tr.ops, false, &where);
    std::string err;
    for (const auto& p : o.problems) err += "PROBLEM " + p + "; ";
    if (o.commit_ok_after_failure) err += "a commit returned 0 after the kill; ";
    auto possible = [&](const Contents& c) {
        return c == o.committed || (allow_new && c == o.would_be);
    };

    if (st.loss_k > 0) disk.crash_at(MUTATING_OPS, st.loss_k, st.mode);
    if (st.restart_kill_k > 0) disk.kill_at(MUTATING_OPS, st.restart_kill_k);
    RestartRun first = run_restart(disk, st.restart);
    const bool first_struck = disk.down();
    disk.kill_at(0, 0);
    const bool crashed_in_first = disk.crashes() > 0;
    RestartRun last;
    if (first_struck && !crashed_in_first) {
        disk.restart();
        last = run_restart(disk, Restart::open_close);
    }
    disk.crash_at(0, 0, CrashMode::drop);
    const bool lost_during_restart = disk.crashes() > 0;
    if (lost_during_restart_out != nullptr) *lost_during_restart_out = lost_during_restart;
    if (!lost_during_restart) disk.crash(st.mode);
    disk.restart();

    if (!first_struck && (!first.opened || (st.restart != Restart::open_close && !first.read)))
        err += std::string("the restart's ") + (first.opened ? "read" : "open") + " failed; ";
    if (first.read && !possible(first.found))
        err += "the restart read " + vtl_test::describe(first.found) + "; ";
    if (first_struck && !crashed_in_first && !lost_during_restart && !last.opened)
        err += "the open after the restart's kill failed; ";
    Contents whole;
    std::string why;
    if (!reopen(disk, &whole, &why)) return err + "after the power loss " + why + " at " + where;
    const bool ok = first.committed ? whole == first.left
                                    : possible(whole) || (first.read && whole == first.left);
    if (!ok)
        err +=
            "LOST/CHANGED: the disk holds " + vtl_test::describe(whole) + "; last commit " +
            vtl_test::describe(o.committed) +
            (allow_new ? "; the killed commit's " + vtl_test::describe(o.would_be) : "") +
            (first.committed ? "; the restart's returned commit " + vtl_test::describe(first.left)
                             : "") +
            "; kill at " + where + "; ";
    if (!err.empty()) log("  %s\n", err.c_str());
    return err;
}

// Every mutating operation of the session killed, each kind of restart
// after it, and the power lost at each of the restart's mutating
// operations and after them, each way a power loss resolves what the two
// processes left unsynced.  With `second_kills`, the restart that opens
// and closes is also killed at each of its mutating operations, and the
// power lost at each operation of the open after it.
template <typename Tally>
void kill_everywhere(const Plan& plan, const std::vector<TraceOp>& trace, bool second_kills,
                     Log& log, Tally& tally) {
    const uint64_t n = masked(trace, MUTATING_OPS).size();
    // Power losses at j = 1, 2, ... until one no longer strikes during the
    // restart: that run was the loss after everything.
    const auto losses = [&](Strike st) {
        for (st.loss_k = 1;; ++st.loss_k) {
            bool lost = false;
            tally(describe(st), run_kill_strike(plan, st, trace, log, &lost));
            if (!lost) return;
        }
    };
    for (uint64_t k = 1; k <= n; ++k) {
        Strike st;
        st.kill = true;
        st.k = k;
        for (int kind = 0; kind < RESTART_KINDS; ++kind) {
            st.restart = static_cast<Restart>(kind);
            for (CrashMode mode : {CrashMode::drop, CrashMode::scramble, CrashMode::names_kept}) {
                st.mode = mode;
                for (st.scramble_seed = 0; st.scramble_seed < (mode == CrashMode::scramble ? 3 : 1);
                     ++st.scramble_seed)
                    losses(st);
            }
            st.scramble_seed = 0;
        }
        if (!second_kills) continue;
        st.restart = Restart::open_close;
        st.mode = CrashMode::drop;
        // A second kill at each mutating operation of the restart: as many
        // as a power loss strikes at.
        for (st.restart_kill_k = 1;; ++st.restart_kill_k) {
            Strike measure = st;
            measure.restart_kill_k = 0;
            measure.loss_k = st.restart_kill_k;
            bool lost = false;
            run_kill_strike(plan, measure, trace, log, &lost);
            if (!lost) break;
            losses(st);
        }
    }
}

// Operation `k` struck one of the fixed ways: a power loss that drops,
// scrambles or keeps what was not synced (ways 0 to 2), or an I/O error at
// a mutating operation, whole (3) or a torn write (4).
Strike fixed_strike(uint64_t k, int way) {
    Strike st;
    st.k = k;
    if (way < 3) {
        const CrashMode modes[] = {CrashMode::drop, CrashMode::scramble, CrashMode::keep};
        st.mode = modes[way];
    } else {
        st.crash = false;
        st.fault.kinds = MUTATING_OPS;
        st.fault.torn_write = way == 4;
        st.kinds = MUTATING_OPS;
    }
    return st;
}

SeedResult run_seed(uint32_t seed, int only_strike, Log& log) {
    SeedResult res;
    const Plan plan = make_plan(seed);
    res.big = plan.big;
    log("=== %s", describe(plan).c_str());
    // The clean run.
    CrashFileSystem clean(seed);
    TraceFs trace(clean);
    Outcome m = run_session(plan, trace, &trace);
    if (m.failed || !m.problems.empty()) {
        ++res.failures;
        std::string p;
        for (auto& x : m.problems) p += x + "; ";
        res.first_failure = "clean run: " +
                            (m.failed ? m.failed_call + " failed with " + vtl_status_label(m.status)
                                      : std::string()) +
                            " " + p;
        log("FAIL seed %u: %s\n", seed, res.first_failure.c_str());
        return res;
    }
    {
        Contents after;
        std::string why;
        if (!reopen(clean, &after, &why) || after != m.committed) {
            ++res.failures;
            res.first_failure = "clean run reopen: " + why + " " + vtl_test::describe(after) +
                                " vs " + vtl_test::describe(m.committed);
            log("FAIL seed %u: %s\n", seed, res.first_failure.c_str());
            return res;
        }
    }
    const std::vector<size_t> mut = masked(trace.ops, MUTATING_OPS);
    const uint64_t n = mut.size();
    if (!plan.big) {
        // The same session again counts the same operations.
        CrashFileSystem again(seed);
        FaultFileSystem counter(again);
        run_session(plan, counter, nullptr);
        if (counter.seen(MUTATING_OPS) != n) {
            ++res.failures;
            res.first_failure = "nondeterministic: " + std::to_string(counter.seen(MUTATING_OPS)) +
                                " vs " + std::to_string(n);
            log("FAIL seed %u: %s\n", seed, res.first_failure.c_str());
            return res;
        }
    }
    res.ops = n;
    uint64_t log_end = 0, log_heads = 0, cp_headers = 0;
    for (const auto& c : m.commits)
        for (size_t j = c.trace_begin; j < c.trace_end; ++j) {
            const TraceOp& t = trace.ops[j];
            if (t.op == FsOp::write && t.file == 1) {
                log_end = std::max(log_end, t.offset + t.size);
                if (t.offset == 0) ++log_heads;
            }
            if (std::string(c.what) != "close" && t.op == FsOp::write && t.file == 0 &&
                t.offset < 1024 && j > c.trace_begin)
                ++cp_headers;
        }
    log("log: max end %llu, heads written in commits %llu, header writes in commits %llu\n",
        (unsigned long long)log_end, (unsigned long long)log_heads, (unsigned long long)cp_headers);
    log("clean: %zu trace ops, %llu mutating, %zu commit calls, final %s\n", trace.ops.size(),
        (unsigned long long)n, m.commits.size(), vtl_test::describe(m.committed).c_str());
    if (n == 0) return res;
    // Counts a strike run, and a failure under `label` (the first one's
    // kept for the report).
    auto tally = [&](const std::string& label, const std::string& e) {
        ++res.strikes;
        if (e.empty()) return;
        ++res.failures;
        if (res.first_failure.empty()) res.first_failure = label + ": " + e;
        log("FAIL seed %u (%s): %s\n", seed, label.c_str(), e.c_str());
    };
    std::mt19937 r(seed ^ 0x5bd1e995u);
    if (std::getenv("MC_KILL") != nullptr && !plan.big) {
        kill_everywhere(plan, trace.ops, false, log, tally);
        return res;
    }
    if (std::getenv("MC_EXHAUSTIVE") != nullptr && !plan.big) {
        // Every mutating operation, struck each way.
        for (uint64_t k = 1; k <= n; ++k) {
            for (int way = 0; way < 5; ++way) {
                const Strike st = fixed_strike(k, way);
                tally(describe(st),
                      run_strike(plan, st, trace.ops, DiskImage{}, Contents{}, 0, log));
            }
        }
        return res;
    }
    if (std::getenv("MC_CHECKPOINT") != nullptr && plan.big && !m.commits.empty()) {
        // Every mutating operation of the commit with the most of them (the
        // one whose log passed 32 MiB) and of the commit after it, each way.
        size_t ci = 0;
        for (size_t q = 0; q < m.commits.size(); ++q)
            if (m.commits[q].trace_end - m.commits[q].trace_begin >
                m.commits[ci].trace_end - m.commits[ci].trace_begin)
                ci = q;
        std::vector<uint64_t> ks;
        for (size_t q = ci; q < std::min(ci + 2, m.commits.size()); ++q) {
            auto lo = std::lower_bound(mut.begin(), mut.end(), m.commits[q].trace_begin);
            auto hi = std::lower_bound(mut.begin(), mut.end(), m.commits[q].trace_end);
            for (auto it = lo; it != hi; ++it) ks.push_back((it - mut.begin()) + 1);
        }
        log("checkpoint strikes: commit %zu of op %zu, %zu operations\n", ci, m.commits[ci].op,
            ks.size());
        // Each way but the whole I/O error; the torn write then runs the
        // session's second half too.
        for (uint64_t k : ks) {
            for (int way : {0, 1, 2, 4}) {
                const Strike st = fixed_strike(k, way);
                const int phase2 = way == 4 ? static_cast<int>(k | 1) : 0;
                tally(describe(st),
                      run_strike(plan, st, trace.ops, DiskImage{}, Contents{}, phase2, log));
            }
        }
        return res;
    }
    const int strikes = plan.big ? 8 : 12;
    for (int j = 0; j < strikes; ++j) {
        Strike st;
        st.crash = r() % 5 < 3;
        const CrashMode modes[] = {CrashMode::drop, CrashMode::keep, CrashMode::scramble,
                                   CrashMode::scramble, CrashMode::names_kept};
        st.mode = modes[r() % 5];
        if (!st.crash) {
            const int f = r() % 6;
            st.fault.kinds = f == 0   ? op_bit(FsOp::write)
                             : f == 1 ? op_bit(FsOp::sync)
                             : f == 2 ? op_bit(FsOp::read)
                             : f == 5 ? ALL_OPS
                                      : MUTATING_OPS;
            st.fault.status = r() % 4 == 0 ? VTL_DISK_FULL : VTL_IO_ERROR;
            st.fault.torn_write = r() % 3 == 0;
            st.fault.persistent = r() % 4 == 0;
            st.kinds = st.fault.kinds;
        }
        const std::vector<size_t> idx = masked(trace.ops, st.kinds);
        if (idx.empty()) continue;
        // Half the strikes fall inside a commit call.
        if (r() % 2 && !m.commits.empty()) {
            size_t ci = r() % m.commits.size();
            if (r() % 3 == 0) {  // the commit with the most operations (a checkpoint)
                for (size_t q = 0; q < m.commits.size(); ++q)
                    if (m.commits[q].trace_end - m.commits[q].trace_begin >
                        m.commits[ci].trace_end - m.commits[ci].trace_begin)
                        ci = q;
            }
            const CommitCall& c = m.commits[ci];
            auto lo = std::lower_bound(idx.begin(), idx.end(), c.trace_begin);
            auto hi = std::lower_bound(idx.begin(), idx.end(), c.trace_end);
            if (hi > lo) {
                st.k = (lo - idx.begin()) + 1 + r() % (hi - lo);
            }
        }
        if (st.k == 0) st.k = 1 + r() % idx.size();
        if (st.crash && r() % 16 == 0) st.k = UINT64_MAX;
        if (st.crash && r() % 4 == 0) {
            st.recovery_crash = true;
            st.recovery_k = 1 + r() % 40;
        }
        if (only_strike >= 0 && j != only_strike) continue;
        log("strike %d: %s\n", j, describe(st).c_str());
        const int phase2 = r() % 2 ? static_cast<int>(r() | 1) : 0;
        tally("strike " + std::to_string(j) + " " + describe(st),
              run_strike(plan, st, trace.ops, DiskImage{}, Contents{}, phase2, log));
    }
    // Kills: half inside a commit call, each followed by a restart (killed
    // in turn a quarter of the time) and a power loss during it or after.
    std::mt19937 rk(seed ^ 0x2545F491u);
    const std::vector<size_t> idx = masked(trace.ops, MUTATING_OPS);
    const int kills = plan.big ? 4 : 8;
    for (int j = 0; j < kills; ++j) {
        Strike st;
        st.kill = true;
        st.k = 1 + rk() % idx.size();
        if (rk() % 2 && !m.commits.empty()) {
            const CommitCall& c = m.commits[rk() % m.commits.size()];
            auto lo = std::lower_bound(idx.begin(), idx.end(), c.trace_begin);
            auto hi = std::lower_bound(idx.begin(), idx.end(), c.trace_end);
            if (hi > lo) st.k = (lo - idx.begin()) + 1 + rk() % (hi - lo);
        }
        const CrashMode modes[] = {CrashMode::drop, CrashMode::scramble, CrashMode::names_kept,
                                   CrashMode::keep};
        st.mode = modes[rk() % 4];
        st.restart = static_cast<Restart>(rk() % RESTART_KINDS);
        if (rk() % 4 == 0) st.restart_kill_k = 1 + rk() % 10;
        st.loss_k = rk() % 3 == 0 ? 0 : 1 + rk() % 16;
        if (only_strike >= 0 && strikes + j != only_strike) continue;
        log("strike %d: %s\n", strikes + j, describe(st).c_str());
        tally("strike " + std::to_string(strikes + j) + " " + describe(st),
              run_kill_strike(plan, st, trace.ops, log));
    }
    return res;
}

// ---------------------------------------------------------------- the loop

#if defined(_WIN32)
// The loop forks a child per seed; this system has no fork.
int fuzz(uint32_t, uint32_t, int, const std::string&) {
    std::fprintf(stderr, "--fuzz forks a child per seed, which this system cannot; run --seed\n");
    return 2;
}
#else
int fuzz(uint32_t first, uint32_t count, int jobs, const std::string& outdir) {
    struct Child {
        pid_t pid;
        uint32_t seed;
    };
    std::vector<Child> running;
    uint32_t next = first, done = 0, bad = 0;
    auto reap = [&](bool block) {
        int st = 0;
        pid_t pid = waitpid(-1, &st, block ? 0 : WNOHANG);
        if (pid <= 0) return false;
        auto it = std::find_if(running.begin(), running.end(),
                               [&](const Child& c) { return c.pid == pid; });
        if (it == running.end()) return true;
        const uint32_t seed = it->seed;
        running.erase(it);
        ++done;
        const std::string path = outdir + "/seed_" + std::to_string(seed) + ".txt";
        if (WIFEXITED(st) && WEXITSTATUS(st) == 0) {
            std::remove(path.c_str());
        } else {
            ++bad;
            std::printf("BAD seed %u: %s %d (log %s)\n", seed, WIFSIGNALED(st) ? "signal" : "exit",
                        WIFSIGNALED(st) ? WTERMSIG(st) : WEXITSTATUS(st), path.c_str());
            std::fflush(stdout);
        }
        return true;
    };
    while (next < first + count || !running.empty()) {
        while (next < first + count && static_cast<int>(running.size()) < jobs) {
            const uint32_t seed = next++;
            if (std::getenv("MC_CHECKPOINT") != nullptr && !make_plan(seed).big) continue;
            pid_t pid = fork();
            if (pid == 0) {
                const std::string path = outdir + "/seed_" + std::to_string(seed) + ".txt";
                const std::string work = outdir + "/work_" + std::to_string(seed);
                std::filesystem::create_directories(work);
                if (chdir(work.c_str()) != 0) _exit(3);
                FILE* f = std::fopen(path.c_str(), "w");
                Log log{f ? f : stdout, {}};
                const Plan plan = make_plan(seed);
                alarm(plan.big ? 1500 : 240);
                SeedResult r = run_seed(seed, -1, log);
                log("RESULT seed %u strikes %d failures %d ops %llu%s\n", seed, r.strikes,
                    r.failures, (unsigned long long)r.ops, r.big ? " big" : "");
                if (f) std::fclose(f);
                if (chdir(outdir.c_str()) == 0) std::filesystem::remove_all(work);
                // A summary line for the parent's output.
                std::printf("seed %u strikes %d failures %d ops %llu%s\n", seed, r.strikes,
                            r.failures, (unsigned long long)r.ops, r.big ? " big" : "");
                std::fflush(stdout);
                _exit(r.failures ? 1 : 0);
            }
            running.push_back({pid, seed});
        }
        reap(true);
    }
    std::printf("DONE %u seeds, %u bad\n", done, bad);
    return bad ? 1 : 0;
}
#endif

}  // namespace mc

// ---------------------------------------------------------------- reproducers

namespace {

// Where the gtest runs send their log: nowhere.
FILE* open_null_output() {
#if defined(_WIN32)
    return std::fopen("NUL", "w");
#else
    return std::fopen("/dev/null", "w");
#endif
}

// Sessions that reach every act of the open and of the checkpoint, each
// killed at every mutating operation, then restarted and struck by a power
// loss at every operation of the restart: a log rolled forward (and the
// record it ends with, never synced), a checkpoint repeated or cut short
// (a stale log removed), a header's tail cut, a first commit's empty state
// read back, the header copies rewritten.
TEST(ModelCrash, KillRestartAndPowerLossAtEveryActOfTheOpenAndTheCheckpoint) {
    using mc::Kind;
    const mc::Op rewrite_all{Kind::rewrite, 1, 10};
    const mc::Op delete_all{Kind::del_every, 1};
    const struct {
        const char* name;
        size_t cache;
        std::vector<mc::Op> ops;
    } sessions[] = {
        {"a log commit, then the close's checkpoint",
         0,
         {{Kind::create, 3000, 9}, {Kind::commit}, rewrite_all, {Kind::commit}}},
        {"every record deleted: the file cut past the header",
         0,
         {{Kind::create, 3000, 9}, {Kind::commit}, delete_all}},
        {"a first commit of a new file", 0, {{Kind::create, 200, 5}}},
        {"frames evicted into the log, two commits, a reopen",
         4 * 1024,
         {{Kind::create, 2000, 9},
          {Kind::commit},
          rewrite_all,
          {Kind::commit},
          {Kind::reopen},
          {Kind::rewrite, 2, 11}}},
    };
    for (const auto& session : sessions) {
        mc::Plan plan;
        plan.seed = 1;
        plan.cache = session.cache;
        plan.ops = session.ops;
        FILE* f = open_null_output();
        mc::Log log{f, {}};
        CrashFileSystem clean(1);
        mc::TraceFs trace(clean);
        const mc::Outcome m = mc::run_session(plan, trace, &trace);
        ASSERT_FALSE(m.failed) << session.name;
        int strikes = 0;
        std::vector<std::string> failures;
        auto tally = [&](const std::string& label, const std::string& e) {
            ++strikes;
            if (!e.empty()) failures.push_back(label + ": " + e);
        };
        mc::kill_everywhere(plan, trace.ops, true, log, tally);
        std::fclose(f);
        EXPECT_TRUE(failures.empty()) << session.name << ": " << failures.size() << " of "
                                      << strikes << " states fail, first:\n"
                                      << (failures.empty() ? "" : failures[0]);
        std::printf("%s: %d states\n", session.name, strikes);
    }
}

// A fixed batch of seeds (small and big sessions, every kind of strike):
// the hard run is `--fuzz`.
TEST(ModelCrash, SeedsOneToTwenty) {
    for (uint32_t seed = 1; seed <= 20; ++seed) {
        std::string path = "model_crash_seed.txt";
        FILE* f = open_null_output();
        mc::Log log{f, {}};
        const mc::SeedResult r = mc::run_seed(seed, -1, log);
        std::fclose(f);
        EXPECT_EQ(r.failures, 0) << "seed " << seed << ": " << r.first_failure;
    }
}

}  // namespace
}  // namespace vtl_test

int main(int argc, char** argv) {
    if (argc >= 4 && std::string(argv[1]) == "--fuzz") {
        const uint32_t first = static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10));
        const uint32_t count = static_cast<uint32_t>(std::strtoul(argv[3], nullptr, 10));
        const int jobs = argc >= 5 ? std::atoi(argv[4]) : 8;
        const std::string out = argc >= 6 ? argv[5] : ".";
        return vtl_test::mc::fuzz(first, count, jobs, out);
    }
    if (argc >= 3 && std::string(argv[1]) == "--seed") {
        vtl_test::mc::Log log;
        const int strike = argc >= 4 ? std::atoi(argv[3]) : -1;
        auto r = vtl_test::mc::run_seed(static_cast<uint32_t>(std::strtoul(argv[2], nullptr, 10)),
                                        strike, log);
        return r.failures ? 1 : 0;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
