// A test OpenCL platform, loaded by the ICD loader through OCL_ICD_VENDORS.
//
// It runs no kernel: it offers the devices that a config file describes, checks
// its arguments as a real platform would, injects the failures the file asks
// for, stands in for launch time by keeping a "device busy until" clock that
// clFinish waits for, and counts every object it hands out. At process exit it
// writes a report of "key value" lines, so that a test can tell which device
// was measured, how it was launched and whether anything was left unreleased.
//
// The config file is named by QUINTORA_TEST_ICD_CONFIG; one directive a line:
//   report PATH                       where the report goes
//   platform NAME                     starts a platform (devices follow it)
//   device TYPE UNITS ITEMS ALLOC VENDOR...
//                                     TYPE is the CL_DEVICE_TYPE bit set; ITEMS
//                                     the limit of every dimension, "-" for a
//                                     failing query; VENDOR the rest of the line,
//                                     "-" for a failing query
//   fail context CODE                 the context comes back together with CODE
//   fail build CODE LOG...            the build fails; "\n" in LOG is a line end
//   fail buildlog CODE                the build-log query fails
//   fail buffer|kernel|enqueue CODE [RUN...]
//                                     the call fails in the given runs (all when
//                                     none are given); run k is the k-th buffer
//                                     request and what follows it
//   launch_us US...                   time of one launch in run 1, 2, ...; the
//                                     last value holds for later runs
//   first_launches N US               the first N launches of every kernel take
//                                     US each instead
//   virtual_time                      launches take no real time: a device clock
//                                     advances by their times at each clFinish,
//                                     read through quintoraTestIcdNanoseconds
//
// A test that runs the module in its own process injects that clock into the
// stopwatch, so that a score follows from the config alone, whatever the load
// of the machine; quintoraTestIcdReconfigure reads the config's launch times
// and failures again between runs (the devices stay: the loader keeps them).

#include <CL/cl_icd.h>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <set>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

// C linkage keeps the names unmangled and default visibility keeps them in the library's dynamic
// symbol table, so the loader and a test's dlsym can find them by their plain names.
#define EXPORT extern "C" __attribute__((visibility("default")))

namespace {

// An injected failure and the runs it strikes. With "fail enqueue -5 1 2 3" hits is true for runs
// 1 to 3 and false for run 4; with no fail directive the code stays CL_SUCCESS and hits is false
// for any run.
struct Failure {
    cl_int code = CL_SUCCESS;
    std::set<int> runs;  // empty: every run
    bool hits(int run) const { return code != CL_SUCCESS && (runs.empty() || runs.count(run) > 0); }
};

struct Config {
    std::string report;
    cl_int contextCode = CL_SUCCESS;
    cl_int buildCode = CL_SUCCESS;
    std::string buildLog;
    cl_int buildLogCode = CL_SUCCESS;
    Failure buffer, kernel, enqueue;
    // Never empty, because enqueueNDRangeKernel indexes it up to size() - 1; load puts a 0 back
    // when a launch_us line names no value.
    std::vector<long> launchMicroseconds{0};
    int firstLaunches = 0;
    long firstLaunchMicroseconds = 0;
    bool virtualTime = false;
};

const cl_icd_dispatch* dispatchTable();

}  // namespace

// The ICD loader finds the function table through the first field of a handle, so dispatch must
// stay the first member here and in the other handle types below. The devices vector holds plain
// pointers; State::devices owns what they point at.
struct _cl_platform_id {
    const cl_icd_dispatch* dispatch;
    std::string name;
    std::vector<cl_device_id> devices;
};

struct _cl_device_id {
    const cl_icd_dispatch* dispatch;
    cl_platform_id platform;
    int id;  // 1-based, in the order of the config file
    cl_device_type type;
    cl_uint units;
    long items;  // < 0: the query fails
    cl_ulong alloc;
    std::string vendor;
    bool vendorFails;
};

struct _cl_context {
    const cl_icd_dispatch* dispatch;
    int refs;
    cl_platform_id platform;
    std::vector<cl_device_id> devices;
};

// Has two busy clocks, of which a launch moves one: busyUntil in real time, or virtualBusyUntil
// under virtual_time. Each holds the moment when the launches queued so far would be done, and
// finish waits for it or jumps to it.
struct _cl_command_queue {
    const cl_icd_dispatch* dispatch;
    int refs;
    cl_context context;
    cl_device_id device;
    cl_command_queue_properties properties;
    std::chrono::steady_clock::time_point busyUntil;
    std::int64_t virtualBusyUntil = 0;  // nanoseconds of the device clock
};

struct _cl_mem {
    const cl_icd_dispatch* dispatch;
    int refs;
    cl_context context;
    std::size_t size;
};

struct _cl_program {
    const cl_icd_dispatch* dispatch;
    int refs;
    cl_context context;
    bool built;
    std::string log;
};

// The run is fixed when the kernel is made and picks the launch time and the enqueue failures that
// apply to it. The launches field counts accepted launches, which first_launches is compared with.
struct _cl_kernel {
    const cl_icd_dispatch* dispatch;
    int refs;
    cl_program program;
    int run;
    bool bufferSet, floatSet;
    int launches;
};

namespace {

// The whole memory of the platform, built by the first call of state() and destroyed at process
// exit. A process that never reaches state() leaves no report, which is how a test can tell that
// no OpenCL call was made.
struct State {
    Config config;
    std::vector<std::unique_ptr<_cl_platform_id>> platforms;
    std::vector<std::unique_ptr<_cl_device_id>> devices;
    std::set<const void*> live;  // every context, queue, buffer, program and kernel not yet freed
    // The counts add up over the process, while last keeps the latest value noted under a key, so
    // the report shows the most recent launch size, not the first.
    std::map<std::string, long> counts;
    std::map<std::string, std::string> last;
    int run = 0;                  // buffer requests so far
    std::int64_t virtualNow = 0;  // the device clock of virtual_time, in nanoseconds

    State() { load(true); }
    ~State() { writeReport(); }

    // Starts from a fresh Config so that failures and run lists of the earlier file do not add to
    // the new ones. The run number restarts, so the next buffer request is run 1 again;
    // virtualNow, the tallies and the live objects carry on, so the device clock never steps back.
    void reload() {
        config = Config{};
        run = 0;
        load(false);
    }

    // Reads the config line by line; a missing variable or an unreadable file leaves the defaults
    // and adds no platform. It runs inside State's constructor, so it must work on the members
    // directly: count, note or state() would re-enter the static that is still being built.
    void load(bool withDevices) {
        const char* path = std::getenv("QUINTORA_TEST_ICD_CONFIG");
        if (path == nullptr) return;
        std::ifstream in(path);
        std::string line;
        while (std::getline(in, line)) {
            std::istringstream words(line);
            std::string word;
            if (!(words >> word) || word[0] == '#') continue;
            if (word == "report") {
                words >> config.report;
            } else if (word == "virtual_time") {
                config.virtualTime = true;
            } else if (!withDevices && (word == "platform" || word == "device")) {
                // On a reload these lines would add second copies next to the devices the loader
                // already holds.
                continue;
            } else if (word == "platform") {
                auto p = std::make_unique<_cl_platform_id>();
                p->dispatch = dispatchTable();
                words >> p->name;
                platforms.push_back(std::move(p));
            } else if (word == "device" && !platforms.empty()) {
                auto d = std::make_unique<_cl_device_id>();
                std::string items;
                d->dispatch = dispatchTable();
                // A device belongs to the platform line last read. The pointer stays good while
                // the vector grows, because the vector holds unique_ptrs and the objects
                // themselves do not move.
                d->platform = platforms.back().get();
                // Numbered across platforms: with one processor device on the first platform, the
                // first device of the second platform gets id 2.
                d->id = static_cast<int>(devices.size()) + 1;
                // The items limit is read as text because it may be a dash. The final std::ws
                // drops the blank before the vendor, so getline keeps a name with inner spaces
                // whole and without a leading space.
                words >> d->type >> d->units >> items >> d->alloc >> std::ws;
                d->items = items == "-" ? -1 : std::stol(items);
                std::getline(words, d->vendor);
                d->vendorFails = d->vendor == "-";
                platforms.back()->devices.push_back(d.get());
                devices.push_back(std::move(d));
            } else if (word == "fail") {
                std::string what;
                cl_int code = CL_SUCCESS;
                words >> what >> code;
                if (what == "context") config.contextCode = code;
                if (what == "buildlog") config.buildLogCode = code;
                if (what == "build") {
                    config.buildCode = code;
                    std::string text;
                    std::getline(words >> std::ws, text);
                    // Turns the two characters backslash and n into one line end and skips the n,
                    // so "bad\nsecond line" comes out as two lines. At the last character compare
                    // sees one character, which cannot match two.
                    for (std::size_t i = 0; i < text.size(); ++i) {
                        bool lineEnd = text.compare(i, 2, "\\n") == 0;
                        config.buildLog.push_back(lineEnd ? '\n' : text[i]);
                        if (lineEnd) ++i;
                    }
                }
                Failure* f = what == "buffer"    ? &config.buffer
                             : what == "kernel"  ? &config.kernel
                             : what == "enqueue" ? &config.enqueue
                                                 : nullptr;
                if (f != nullptr) {
                    f->code = code;
                    for (int run; words >> run;) f->runs.insert(run);
                }
            } else if (word == "first_launches") {
                words >> config.firstLaunches >> config.firstLaunchMicroseconds;
            } else if (word == "launch_us") {
                config.launchMicroseconds.clear();
                for (long us; words >> us;) config.launchMicroseconds.push_back(us);
                if (config.launchMicroseconds.empty()) config.launchMicroseconds.push_back(0);
            }
        }
    }

    long liveOf(const char* kind) const { return counts.count(kind) ? counts.at(kind) : 0; }

    // Writes nothing when the config named no report. A key that was never counted or noted has no
    // line, so a reader has to take a missing tally as 0; live_objects is written in any report
    // and sums up the live objects of every kind.
    void writeReport() const {
        if (config.report.empty()) return;
        std::ofstream out(config.report);
        for (const auto& [key, value] : counts) out << key << ' ' << value << '\n';
        for (const auto& [key, value] : last) out << key << ' ' << value << '\n';
        out << "live_objects " << live.size() << '\n';
    }
};

State& state() {
    static State s;
    return s;
}

// A key springs up at 0 on first use. Releases pass -1, so the live_ keys and device_refs end at 0
// when the calls balance.
void count(const std::string& key, long by = 1) {
    state().counts[key] += by;
}
void note(const std::string& key, const std::string& value) {
    state().last[key] = value;
}

// Looks the address up without reading the object, so a null or foreign handle can be tested
// without touching its memory.
template <typename T>
bool isLive(T object) {
    return object != nullptr && state().live.count(object) > 0;
}

// Registers a new object whose refs the caller has set to 1. From here on the live set tracks it,
// and release is what deletes it.
template <typename T>
T* make(const char* kind, T* object) {
    state().live.insert(object);
    count(std::string("live_") + kind);
    count(std::string("created_") + kind);
    return object;
}

template <typename T>
cl_int retain(T object, cl_int invalid) {
    if (!isLive(object)) return invalid;
    ++object->refs;
    return CL_SUCCESS;
}

// Drops one reference. A handle that is not live is counted in bad_releases and not dereferenced.
// At the last reference the address leaves the live set before the delete, so the set holds no
// pointer to freed memory.
template <typename T>
cl_int release(T object, const char* kind, cl_int invalid) {
    if (!isLive(object)) {
        count("bad_releases");
        return invalid;
    }
    if (--object->refs == 0) {
        state().live.erase(object);
        count(std::string("live_") + kind, -1);
        delete object;
    }
    return CL_SUCCESS;
}

void setError(cl_int* errcode, cl_int code) {
    if (errcode != nullptr) *errcode = code;
}

// Implements the usual two-step query: with a null value the caller learns the size alone, then
// passes a buffer of that size. A buffer that is too small gets CL_INVALID_VALUE, with neither the
// data nor sizeRet written.
cl_int answer(const void* data, std::size_t size, std::size_t valueSize, void* value,
              std::size_t* sizeRet) {
    if (value != nullptr) {
        if (valueSize < size) return CL_INVALID_VALUE;
        std::memcpy(value, data, size);
    }
    if (sizeRet != nullptr) *sizeRet = size;
    return CL_SUCCESS;
}

// Callers name T explicitly so that the reported size is that of the type OpenCL defines for the
// query, whatever type the stored field or literal has.
template <typename T>
cl_int answerValue(T v, std::size_t valueSize, void* value, std::size_t* sizeRet) {
    return answer(&v, sizeof(v), valueSize, value, sizeRet);
}

// The size includes the terminating zero, so a text of 10 characters such as cl_khr_icd reports
// 11.
cl_int answerText(const std::string& text, std::size_t valueSize, void* value,
                  std::size_t* sizeRet) {
    return answer(text.c_str(), text.size() + 1, valueSize, value, sizeRet);
}

bool ownsPlatform(cl_platform_id platform) {
    for (const auto& p : state().platforms) {
        if (p.get() == platform) return true;
    }
    return false;
}

bool ownsDevice(cl_device_id device) {
    for (const auto& d : state().devices) {
        if (d.get() == device) return true;
    }
    return false;
}

// ---- platform and devices ----

cl_int getPlatformIDs(cl_uint entries, cl_platform_id* platforms, cl_uint* count) {
    auto& all = state().platforms;
    if ((entries == 0 && platforms != nullptr) || (platforms == nullptr && count == nullptr)) {
        return CL_INVALID_VALUE;
    }
    for (cl_uint i = 0; platforms != nullptr && i < entries && i < all.size(); ++i) {
        platforms[i] = all[i].get();
    }
    if (count != nullptr) *count = static_cast<cl_uint>(all.size());
    // With no platform in the config the count is written as 0 and the call still fails, with the
    // error code of the ICD extension.
    return all.empty() ? CL_PLATFORM_NOT_FOUND_KHR : CL_SUCCESS;
}

cl_int getPlatformInfo(cl_platform_id platform, cl_platform_info what, std::size_t valueSize,
                       void* value, std::size_t* sizeRet) {
    if (!ownsPlatform(platform)) return CL_INVALID_PLATFORM;
    switch (what) {
        case CL_PLATFORM_PROFILE:
            return answerText("FULL_PROFILE", valueSize, value, sizeRet);
        case CL_PLATFORM_VERSION:
            return answerText("OpenCL 1.2 quintora-test", valueSize, value, sizeRet);
        case CL_PLATFORM_NAME:
            return answerText(platform->name, valueSize, value, sizeRet);
        case CL_PLATFORM_VENDOR:
            return answerText("Quintora tests", valueSize, value, sizeRet);
        case CL_PLATFORM_EXTENSIONS:
            // The extension name and the suffix below are what the ICD loader asks a platform for
            // when it takes it in.
            return answerText("cl_khr_icd", valueSize, value, sizeRet);
        case CL_PLATFORM_ICD_SUFFIX_KHR:
            return answerText("QTEST", valueSize, value, sizeRet);
        default:
            return CL_INVALID_VALUE;
    }
}

cl_int getDeviceIDs(cl_platform_id platform, cl_device_type type, cl_uint entries,
                    cl_device_id* devices, cl_uint* count) {
    if (!ownsPlatform(platform)) return CL_INVALID_PLATFORM;
    if ((entries == 0 && devices != nullptr) || (devices == nullptr && count == nullptr)) {
        return CL_INVALID_VALUE;
    }
    cl_uint found = 0;
    for (cl_device_id d : platform->devices) {
        // Both sides are bit sets: a device of TYPE 6 (processor and GPU) is found by a query for
        // either bit, while TYPE 2 is not found by a GPU query, whose bit is 4.
        if (type != CL_DEVICE_TYPE_ALL && (d->type & type) == 0) continue;
        if (devices != nullptr && found < entries) devices[found] = d;
        ++found;
    }
    if (count != nullptr) *count = found;
    return found == 0 ? CL_DEVICE_NOT_FOUND : CL_SUCCESS;
}

cl_int getDeviceInfo(cl_device_id device, cl_device_info what, std::size_t valueSize, void* value,
                     std::size_t* sizeRet) {
    if (!ownsDevice(device)) return CL_INVALID_DEVICE;
    count("device_queries");
    switch (what) {
        case CL_DEVICE_TYPE:
            return answerValue<cl_device_type>(device->type, valueSize, value, sizeRet);
        case CL_DEVICE_MAX_COMPUTE_UNITS:
            return answerValue<cl_uint>(device->units, valueSize, value, sizeRet);
        case CL_DEVICE_MAX_WORK_ITEM_DIMENSIONS:
            return answerValue<cl_uint>(3, valueSize, value, sizeRet);
        case CL_DEVICE_MAX_WORK_ITEM_SIZES: {
            if (device->items < 0) return CL_INVALID_VALUE;
            std::size_t sizes[3] = {static_cast<std::size_t>(device->items),
                                    static_cast<std::size_t>(device->items), 1};
            return answer(sizes, sizeof(sizes), valueSize, value, sizeRet);
        }
        case CL_DEVICE_MAX_WORK_GROUP_SIZE:
            count("work_group_size_queries");
            // A dash in the config makes the size-per-dimension query fail, but this one then
            // answers 1.
            return answerValue<std::size_t>(device->items < 0 ? 1 : device->items, valueSize, value,
                                            sizeRet);
        case CL_DEVICE_MAX_MEM_ALLOC_SIZE:
            return answerValue<cl_ulong>(device->alloc, valueSize, value, sizeRet);
        case CL_DEVICE_VENDOR:
            if (device->vendorFails) return CL_INVALID_VALUE;
            return answerText(device->vendor, valueSize, value, sizeRet);
        case CL_DEVICE_NAME:
            return answerText("test device " + std::to_string(device->id), valueSize, value,
                              sizeRet);
        case CL_DEVICE_VERSION:
            return answerText("OpenCL 1.2 quintora-test", valueSize, value, sizeRet);
        case CL_DEVICE_PLATFORM:
            return answerValue<cl_platform_id>(device->platform, valueSize, value, sizeRet);
        case CL_DEVICE_AVAILABLE:
        case CL_DEVICE_COMPILER_AVAILABLE:
            return answerValue<cl_bool>(CL_TRUE, valueSize, value, sizeRet);
        default:
            return CL_INVALID_VALUE;
    }
}

// Root devices live as long as the library; only the balance of retains and
// releases is of interest.
cl_int retainDevice(cl_device_id device) {
    if (!ownsDevice(device)) return CL_INVALID_DEVICE;
    count("device_refs");
    return CL_SUCCESS;
}

cl_int releaseDevice(cl_device_id device) {
    if (!ownsDevice(device)) return CL_INVALID_DEVICE;
    count("device_refs", -1);
    return CL_SUCCESS;
}

// ---- context ----

cl_platform_id platformOf(const cl_context_properties* properties) {
    // The list is name and value pairs closed by a 0 name, hence the step of two. Null comes back
    // for a missing list or one without a platform; createContextFromType then refuses, while
    // createContext falls back to its first device's platform.
    for (; properties != nullptr && properties[0] != 0; properties += 2) {
        if (properties[0] == CL_CONTEXT_PLATFORM) {
            return reinterpret_cast<cl_platform_id>(properties[1]);
        }
    }
    return nullptr;
}

cl_context newContext(cl_platform_id platform, std::vector<cl_device_id> devices, cl_int* errcode) {
    // Made live even when contextCode is an error, so the caller owes a release in that case too,
    // or live_objects stays above 0.
    auto* c = make("contexts", new _cl_context{dispatchTable(), 1, platform, std::move(devices)});
    // Some platforms hand out a context together with an error code.
    setError(errcode, state().config.contextCode);
    return c;
}

cl_context createContextFromType(const cl_context_properties* properties, cl_device_type type,
                                 void(CL_CALLBACK*)(const char*, const void*, std::size_t, void*),
                                 void*, cl_int* errcode) {
    cl_platform_id platform = platformOf(properties);
    if (!ownsPlatform(platform)) {
        setError(errcode, CL_INVALID_PLATFORM);
        return nullptr;
    }
    std::vector<cl_device_id> devices;
    for (cl_device_id d : platform->devices) {
        // Takes every device of the platform that matches, so a context can hold several devices,
        // and createBuffer later holds its size against their limits.
        if (type == CL_DEVICE_TYPE_ALL || (d->type & type) != 0) devices.push_back(d);
    }
    if (devices.empty()) {
        setError(errcode, CL_DEVICE_NOT_FOUND);
        return nullptr;
    }
    note("context_platform", platform->name);
    return newContext(platform, std::move(devices), errcode);
}

cl_context createContext(const cl_context_properties* properties, cl_uint count,
                         const cl_device_id* devices,
                         void(CL_CALLBACK*)(const char*, const void*, std::size_t, void*), void*,
                         cl_int* errcode) {
    if (count == 0 || devices == nullptr) {
        setError(errcode, CL_INVALID_VALUE);
        return nullptr;
    }
    for (cl_uint i = 0; i < count; ++i) {
        if (!ownsDevice(devices[i])) {
            setError(errcode, CL_INVALID_DEVICE);
            return nullptr;
        }
    }
    cl_platform_id platform = platformOf(properties);
    if (platform == nullptr) platform = devices[0]->platform;
    return newContext(platform, std::vector<cl_device_id>(devices, devices + count), errcode);
}

cl_int retainContext(cl_context c) {
    return retain(c, CL_INVALID_CONTEXT);
}
cl_int releaseContext(cl_context c) {
    return release(c, "contexts", CL_INVALID_CONTEXT);
}

cl_int getContextInfo(cl_context c, cl_context_info what, std::size_t valueSize, void* value,
                      std::size_t* sizeRet) {
    if (!isLive(c)) return CL_INVALID_CONTEXT;
    switch (what) {
        case CL_CONTEXT_DEVICES:
            return answer(c->devices.data(), c->devices.size() * sizeof(cl_device_id), valueSize,
                          value, sizeRet);
        case CL_CONTEXT_NUM_DEVICES:
            return answerValue<cl_uint>(static_cast<cl_uint>(c->devices.size()), valueSize, value,
                                        sizeRet);
        case CL_CONTEXT_REFERENCE_COUNT:
            return answerValue<cl_uint>(static_cast<cl_uint>(c->refs), valueSize, value, sizeRet);
        case CL_CONTEXT_PROPERTIES:
            return answer(nullptr, 0, valueSize, value, sizeRet);
        default:
            return CL_INVALID_VALUE;
    }
}

bool inContext(cl_context c, cl_device_id device) {
    for (cl_device_id d : c->devices) {
        if (d == device) return true;
    }
    return false;
}

// ---- queue ----

cl_command_queue createCommandQueue(cl_context c, cl_device_id device,
                                    cl_command_queue_properties properties, cl_int* errcode) {
    if (!isLive(c)) {
        setError(errcode, CL_INVALID_CONTEXT);
        return nullptr;
    }
    if (!inContext(c, device)) {
        setError(errcode, CL_INVALID_DEVICE);
        return nullptr;
    }
    note("queue_device", std::to_string(device->id));
    note("queue_properties", std::to_string(properties));
    setError(errcode, CL_SUCCESS);
    // Starts idle: busyUntil is now, and virtualBusyUntil keeps its 0, which enqueueNDRangeKernel
    // raises to the device clock at the first launch.
    return make("queues", new _cl_command_queue{dispatchTable(), 1, c, device, properties,
                                                std::chrono::steady_clock::now()});
}

cl_int retainQueue(cl_command_queue q) {
    return retain(q, CL_INVALID_COMMAND_QUEUE);
}
cl_int releaseQueue(cl_command_queue q) {
    return release(q, "queues", CL_INVALID_COMMAND_QUEUE);
}

cl_int getCommandQueueInfo(cl_command_queue q, cl_command_queue_info what, std::size_t valueSize,
                           void* value, std::size_t* sizeRet) {
    if (!isLive(q)) return CL_INVALID_COMMAND_QUEUE;
    switch (what) {
        case CL_QUEUE_CONTEXT:
            return answerValue<cl_context>(q->context, valueSize, value, sizeRet);
        case CL_QUEUE_DEVICE:
            return answerValue<cl_device_id>(q->device, valueSize, value, sizeRet);
        case CL_QUEUE_REFERENCE_COUNT:
            return answerValue<cl_uint>(static_cast<cl_uint>(q->refs), valueSize, value, sizeRet);
        case CL_QUEUE_PROPERTIES:
            return answerValue<cl_command_queue_properties>(q->properties, valueSize, value,
                                                            sizeRet);
        default:
            return CL_INVALID_VALUE;
    }
}

// ---- buffer ----

cl_mem createBuffer(cl_context c, cl_mem_flags flags, std::size_t size, void* host,
                    cl_int* errcode) {
    State& s = state();
    // Counted before the checks, so a refused request uses up a run number too. With a failure set
    // for run 1, the next request is run 2 and can succeed.
    int run = ++s.run;
    if (!isLive(c)) {
        setError(errcode, CL_INVALID_CONTEXT);
        return nullptr;
    }
    note("buffer_bytes", std::to_string(size));
    note("buffer_flags", std::to_string(flags));
    if (s.config.buffer.hits(run)) {
        setError(errcode, s.config.buffer.code);
        return nullptr;
    }
    if (size == 0 || host != nullptr) {
        setError(errcode, size == 0 ? CL_INVALID_BUFFER_SIZE : CL_INVALID_HOST_PTR);
        return nullptr;
    }
    for (cl_device_id d : c->devices) {
        // A size equal to the limit passes: 268435456 bytes on a device with that ALLOC is
        // accepted, one byte more is not. One device that is too small refuses the buffer for the
        // whole context.
        if (size > d->alloc) {
            setError(errcode, CL_INVALID_BUFFER_SIZE);
            return nullptr;
        }
    }
    setError(errcode, CL_SUCCESS);
    // Stores the size but reserves no such memory, so a large buffer costs nothing here.
    return make("buffers", new _cl_mem{dispatchTable(), 1, c, size});
}

cl_int retainMem(cl_mem m) {
    return retain(m, CL_INVALID_MEM_OBJECT);
}
cl_int releaseMem(cl_mem m) {
    return release(m, "buffers", CL_INVALID_MEM_OBJECT);
}

// ---- program ----

cl_program createProgramWithSource(cl_context c, cl_uint n, const char** strings,
                                   const std::size_t* lengths, cl_int* errcode) {
    if (!isLive(c)) {
        setError(errcode, CL_INVALID_CONTEXT);
        return nullptr;
    }
    if (n == 0 || strings == nullptr) {
        setError(errcode, CL_INVALID_VALUE);
        return nullptr;
    }
    note("source_count", std::to_string(n));
    // Length and strlen are noted side by side so that a test can see whether the length passed
    // includes the terminating zero. Just the first string is looked at, and it must be
    // zero-terminated for strlen.
    note("source_length", lengths == nullptr ? "none" : std::to_string(lengths[0]));
    note("source_strlen", std::to_string(std::strlen(strings[0])));
    setError(errcode, CL_SUCCESS);
    return make("programs", new _cl_program{dispatchTable(), 1, c, false, ""});
}

cl_int retainProgram(cl_program p) {
    return retain(p, CL_INVALID_PROGRAM);
}
cl_int releaseProgram(cl_program p) {
    return release(p, "programs", CL_INVALID_PROGRAM);
}

cl_int buildProgram(cl_program p, cl_uint n, const cl_device_id* devices, const char* options,
                    void(CL_CALLBACK*)(cl_program, void*), void*) {
    if (!isLive(p)) return CL_INVALID_PROGRAM;
    count("builds");
    std::string ids;
    for (cl_uint i = 0; devices != nullptr && i < n; ++i) {
        if (!inContext(p->context, devices[i])) return CL_INVALID_DEVICE;
        if (i > 0) ids.push_back(',');
        ids.append(std::to_string(devices[i]->id));
    }
    note("build_devices", ids.empty() ? "all" : ids);
    std::string shown = "none";
    // The brackets make leading and trailing blanks visible in the report, as in [ -cl-mad-enable
    // ].
    if (options != nullptr) shown.assign("[").append(options).append("]");
    note("build_options", shown);
    const Config& config = state().config;
    // The devices and options are noted before this, so a failing build still shows what it was
    // asked for. The log is kept in the program, where getProgramBuildInfo reads it.
    if (config.buildCode != CL_SUCCESS) {
        p->log = config.buildLog;
        return config.buildCode;
    }
    p->built = true;
    return CL_SUCCESS;
}

cl_int getProgramBuildInfo(cl_program p, cl_device_id device, cl_program_build_info what,
                           std::size_t valueSize, void* value, std::size_t* sizeRet) {
    if (!isLive(p)) return CL_INVALID_PROGRAM;
    if (!inContext(p->context, device)) return CL_INVALID_DEVICE;
    switch (what) {
        case CL_PROGRAM_BUILD_LOG:
            count("build_log_queries");
            note("build_log_device", std::to_string(device->id));
            if (state().config.buildLogCode != CL_SUCCESS) return state().config.buildLogCode;
            return answerText(p->log, valueSize, value, sizeRet);
        case CL_PROGRAM_BUILD_STATUS:
            return answerValue<cl_build_status>(p->built ? CL_BUILD_SUCCESS : CL_BUILD_ERROR,
                                                valueSize, value, sizeRet);
        default:
            return CL_INVALID_VALUE;
    }
}

// ---- kernel ----

cl_kernel createKernel(cl_program p, const char* name, cl_int* errcode) {
    State& s = state();
    if (!isLive(p)) {
        setError(errcode, CL_INVALID_PROGRAM);
        return nullptr;
    }
    if (!p->built) {
        setError(errcode, CL_INVALID_PROGRAM_EXECUTABLE);
        return nullptr;
    }
    // The current run is the number of the latest buffer request, so a run's buffer must be
    // requested before its kernel for failures and launch times to hit the intended run. The
    // kernel keeps that number even if another buffer is requested later.
    if (s.config.kernel.hits(s.run)) {
        setError(errcode, s.config.kernel.code);
        return nullptr;
    }
    if (name == nullptr || std::string(name) != "compute_sp_v1") {
        setError(errcode, CL_INVALID_KERNEL_NAME);
        return nullptr;
    }
    setError(errcode, CL_SUCCESS);
    return make("kernels", new _cl_kernel{dispatchTable(), 1, p, s.run, false, false, 0});
}

cl_int retainKernel(cl_kernel k) {
    return retain(k, CL_INVALID_KERNEL);
}
cl_int releaseKernel(cl_kernel k) {
    return release(k, "kernels", CL_INVALID_KERNEL);
}

cl_int setKernelArg(cl_kernel k, cl_uint index, std::size_t size, const void* value) {
    if (!isLive(k)) return CL_INVALID_KERNEL;
    if (index > 1) return CL_INVALID_ARG_INDEX;
    if (index == 0) {
        if (size != sizeof(cl_mem) || value == nullptr) return CL_INVALID_ARG_SIZE;
        if (!isLive(*static_cast<const cl_mem*>(value))) return CL_INVALID_MEM_OBJECT;
        k->bufferSet = true;
        return CL_SUCCESS;
    }
    if (size != sizeof(float) || value == nullptr) return CL_INVALID_ARG_SIZE;
    float a;
    std::memcpy(&a, value, sizeof(a));
    std::ostringstream text;
    // Nine significant digits tell any two floats apart, so 1.3f is noted as 1.29999995 rather
    // than 1.3.
    text.precision(9);
    text << a;
    note("arg_a", text.str());
    k->floatSet = true;
    return CL_SUCCESS;
}

// ---- launches ----

cl_int enqueueNDRangeKernel(cl_command_queue q, cl_kernel k, cl_uint dims,
                            const std::size_t* offset, const std::size_t* global,
                            const std::size_t* local, cl_uint waits, const cl_event* waitList,
                            cl_event* event) {
    State& s = state();
    // Arguments are checked before the injected failure and before any tally, so a bad launch
    // returns its own error and leaves no trace in the report.
    if (!isLive(q)) return CL_INVALID_COMMAND_QUEUE;
    if (!isLive(k) || k->program->context != q->context) return CL_INVALID_KERNEL;
    if (!k->bufferSet || !k->floatSet) return CL_INVALID_KERNEL_ARGS;
    if (dims != 1) return CL_INVALID_WORK_DIMENSION;
    if ((waits == 0) != (waitList == nullptr)) return CL_INVALID_EVENT_WAIT_LIST;
    if (global == nullptr || global[0] == 0) return CL_INVALID_GLOBAL_WORK_SIZE;
    if (local != nullptr) {
        // Groups must tile the range: 4096 work-items in groups of 96 leave 64 over and are
        // refused, while groups of 64 fit exactly 64 times.
        if (local[0] == 0 || global[0] % local[0] != 0) return CL_INVALID_WORK_GROUP_SIZE;
        if (q->device->items >= 0 && local[0] > static_cast<std::size_t>(q->device->items)) {
            return CL_INVALID_WORK_ITEM_SIZE;
        }
    }
    // Returns before the kernel's launches is raised, so a refused launch takes no time and does
    // not use up one of the first_launches.
    if (s.config.enqueue.hits(k->run)) return s.config.enqueue.code;
    count("launches");
    count("launches_run_" + std::to_string(k->run));
    if (offset != nullptr) count("launches_with_offset");
    if (waits != 0) count("launches_with_wait_list");
    if (event != nullptr) count("launches_with_event");
    note("launch_global", std::to_string(global[0]));
    note("launch_local", local == nullptr ? "none" : std::to_string(local[0]));

    const auto& times = s.config.launchMicroseconds;
    // Runs count from 1 and the last value repeats: with 2500 1250 1000 3000, run 2 takes index 1,
    // which is 1250, and run 5 takes min(5, 4) - 1 = 3, which is 3000.
    long us = times[std::min<std::size_t>(static_cast<std::size_t>(k->run), times.size()) - 1];
    // Compares the count before this launch. With first_launches 2 70000, counts 0 and 1 take
    // 70000 us and the next launch goes back to the run's time.
    if (k->launches++ < s.config.firstLaunches) us = s.config.firstLaunchMicroseconds;
    if (s.config.virtualTime) {
        // Launches on a queue follow one another, and an idle queue starts from the present. Two
        // launches of 1000 us at clock 0 make the queue busy until 1,000,000 and then 2,000,000
        // ns; the clock itself stays at 0 until finish.
        q->virtualBusyUntil = std::max(q->virtualBusyUntil, s.virtualNow) + us * 1000;
        return CL_SUCCESS;
    }
    auto now = std::chrono::steady_clock::now();
    // The same rule on the real clock. The call does not wait, so the time is paid in finish.
    q->busyUntil = std::max(q->busyUntil, now) + std::chrono::microseconds(us);
    return CL_SUCCESS;
}

cl_int finish(cl_command_queue q) {
    if (!isLive(q)) return CL_INVALID_COMMAND_QUEUE;
    count("finishes");
    State& s = state();
    if (s.config.virtualTime) {
        // Jumps to the end of the queued launches without sleeping. The max keeps the clock in
        // place when the queue has had nothing to do since the last finish, or when another queue
        // has moved it further.
        s.virtualNow = std::max(s.virtualNow, q->virtualBusyUntil);
        return CL_SUCCESS;
    }
    std::this_thread::sleep_until(q->busyUntil);
    return CL_SUCCESS;
}

cl_int flush(cl_command_queue q) {
    // Nothing is held back to be sent: a launch is accounted for in full when it is enqueued.
    return isLive(q) ? CL_SUCCESS : CL_INVALID_COMMAND_QUEUE;
}

void* extensionFunctionAddress(const char* name);

void* extensionFunctionAddressForPlatform(cl_platform_id, const char* name) {
    return extensionFunctionAddress(name);
}

cl_int icdGetPlatformIDs(cl_uint entries, cl_platform_id* platforms, cl_uint* count) {
    return getPlatformIDs(entries, platforms, count);
}

void* extensionFunctionAddress(const char* name) {
    // This is the one name answered here. The functions quintoraTestIcdNanoseconds and
    // quintoraTestIcdReconfigure have to be looked up with dlsym instead.
    if (name != nullptr && std::strcmp(name, "clIcdGetPlatformIDsKHR") == 0) {
        return reinterpret_cast<void*>(&icdGetPlatformIDs);
    }
    return nullptr;
}

// Built once, on first use, and shared by every handle. State's constructor calls this while
// loading devices, so the body must not call state().
const cl_icd_dispatch* dispatchTable() {
    static const cl_icd_dispatch table = [] {
        // Zero-initialized, so an OpenCL function without a line below stays null in the table;
        // supporting a further call takes both a function above and an entry here.
        cl_icd_dispatch t{};
        t.clGetPlatformIDs = getPlatformIDs;
        t.clGetPlatformInfo = getPlatformInfo;
        t.clGetDeviceIDs = getDeviceIDs;
        t.clGetDeviceInfo = getDeviceInfo;
        t.clRetainDevice = retainDevice;
        t.clReleaseDevice = releaseDevice;
        t.clCreateContext = createContext;
        t.clCreateContextFromType = createContextFromType;
        t.clRetainContext = retainContext;
        t.clReleaseContext = releaseContext;
        t.clGetContextInfo = getContextInfo;
        t.clCreateCommandQueue = createCommandQueue;
        t.clRetainCommandQueue = retainQueue;
        t.clReleaseCommandQueue = releaseQueue;
        t.clGetCommandQueueInfo = getCommandQueueInfo;
        t.clCreateBuffer = createBuffer;
        t.clRetainMemObject = retainMem;
        t.clReleaseMemObject = releaseMem;
        t.clCreateProgramWithSource = createProgramWithSource;
        t.clRetainProgram = retainProgram;
        t.clReleaseProgram = releaseProgram;
        t.clBuildProgram = buildProgram;
        t.clGetProgramBuildInfo = getProgramBuildInfo;
        t.clCreateKernel = createKernel;
        t.clRetainKernel = retainKernel;
        t.clReleaseKernel = releaseKernel;
        t.clSetKernelArg = setKernelArg;
        t.clEnqueueNDRangeKernel = enqueueNDRangeKernel;
        t.clFinish = finish;
        t.clFlush = flush;
        t.clGetExtensionFunctionAddress = extensionFunctionAddress;
        t.clGetExtensionFunctionAddressForPlatform = extensionFunctionAddressForPlatform;
        return t;
    }();
    return &table;
}

}  // namespace

// What the loader looks up by name in an ICD library.
EXPORT std::int64_t quintoraTestIcdNanoseconds() {
    // Stays at 0 without virtual_time and moves at finish, not at enqueue. On an idle queue,
    // readings before and after ten launches of 1000 us and their finish differ by 10,000,000.
    return state().virtualNow;
}

EXPORT void quintoraTestIcdReconfigure() {
    // For use between runs: a kernel made earlier keeps its old run number, which would then be
    // matched with the new launch times.
    state().reload();
}

EXPORT void* clGetExtensionFunctionAddress(const char* name) {
    return extensionFunctionAddress(name);
}

EXPORT cl_int clIcdGetPlatformIDsKHR(cl_uint entries, cl_platform_id* platforms, cl_uint* count) {
    // Listing the platforms reaches state(), whose first call reads the config, so the environment
    // variable must be set before the loader gets here.
    return getPlatformIDs(entries, platforms, count);
}

EXPORT cl_int clGetPlatformInfo(cl_platform_id platform, cl_platform_info what,
                                std::size_t valueSize, void* value, std::size_t* sizeRet) {
    return getPlatformInfo(platform, what, valueSize, value, sizeRet);
}
