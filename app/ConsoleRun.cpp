/*
 * Updates the devices of one console run and turns the outcome into an exit code. Devices are
 * first added as jobs, start() then gives jobs a worker thread, and finish() waits for the end. A
 * worker prepares each device, starts the engine's run and sleeps on the job's done event;
 * progress and completion come back by handle, and OnDoneMT judges the result before it sets that
 * event. A plain batch is one job working through its list, whereas MultiFlash makes a job per
 * device and keeps at most five working. Results meet in updated_ and allSucceeded_, from which
 * finish() decides.
 */
#include "app/ConsoleRun.h"

#include <charconv>
#include <cstdio>
#include <string_view>

namespace kv::app {

namespace {

// "Flashing <catalog>...<percent>% <text>", or without a percentage the text and blanks
// that cover a longer line before it; cut to what a line buffer of 400 characters holds.
// Built without printf: it is written for every block.
std::string progressLine(const std::string& catalog, int percent, const std::string& text)
{
    // One less than the 400 of the buffer, which leaves room for a terminating zero.
    constexpr std::size_t kMostCharacters = 399;
    std::string line = "Flashing ";
    // Going through c_str() ends the catalog at its first zero character, as a %s would; the text
    // below is treated alike.
    line += std::string_view(catalog.c_str());
    line += "...";
    if (percent > 0) {
        char digits[12];
        // For 45 percent of catalog "A1" with the text "Writing" the line becomes "Flashing
        // A1...45% Writing".
        line.append(digits, std::to_chars(digits, digits + sizeof digits, percent).ptr);
        line += "% ";
        line += std::string_view(text.c_str());
    } else {
        line += std::string_view(text.c_str());
        line += "               ";
    }
    if (line.size() > kMostCharacters)
        line.resize(kMostCharacters);
    return line;
}

std::string format(const char* pattern, const std::string& catalog)
{
    char buffer[320];
    // The pattern must hold exactly one %s. A longer result is cut to 319 characters.
    std::snprintf(buffer, sizeof buffer, pattern, catalog.c_str());
    return buffer;
}

std::string flashHeader(int deviceNumber)
{
    return "[Flash" + std::to_string(deviceNumber) + "]";
}

// Two spellings of one route are one device.
bool sameDevice(const DeviceEntry& a, const DeviceEntry& b)
{
    return a.catalog == b.catalog && SameDevice(a.path, b.path);
}

}  // namespace

ConsoleRun::ConsoleRun(ConsoleServices services) : s_(std::move(services)) {}

ConsoleRun::~ConsoleRun()
{
    // Needed when the run is dropped without finish(), since destroying a joinable std::thread
    // terminates the program. After finish() the list is empty.
    for (auto& worker : workers_)
        if (worker.joinable())
            worker.join();
}

void ConsoleRun::logLine(std::uint32_t code, int status, const std::string& text, const std::string& name,
                         int number)
{
    s_.log.WriteConsoleEvent(code, status, text.c_str(), name, number);
}

std::unique_ptr<CConsoleJob> ConsoleRun::makeJob(const std::string& name)
{
    auto job = std::make_unique<CConsoleJob>(
        [this](std::uint32_t code, int status, const std::string& text, const std::string& jobName, int number) {
            logLine(code, status, text, jobName, number);
        },
        [this](const std::string& text) { s_.console.write(text, 2); });
    job->SetName(name);
    // The engine keeps calling its host, so the job has to stay at one address; the unique_ptr can
    // be moved into the map without moving the job.
    job->engine = std::make_unique<CUpdateEngine>(*job);
    kv::com::ComPtr<IDispatch> control = s_.createControl ? s_.createControl(*job) : nullptr;
    if (!job->engine->Attach(control)) {
        // Remembered for the whole run: finish() then returns 1 even if other jobs succeeded.
        setupFailed_ = true;
        return nullptr;
    }
    return job;
}

bool ConsoleRun::addSingleDevice(const DeviceEntry& device, bool skipWhenCurrent, bool silent)
{
    // Counted before the job exists, so a device whose setup fails still belongs to the total.
    ++totalDevices_;
    silent_ = silent;
    auto job = makeJob({});
    if (!job)
        return false;
    job->devices = {device};
    job->skipWhenCurrent = skipWhenCurrent;
    job->silent = silent;
    // Must match the handle that updateDevice gives RunMT for a job without MultiFlash, or the
    // callbacks would not find the job.
    jobMap_.set(1, std::move(job));
    return true;
}

bool ConsoleRun::addBatch(const BatchScript& script, const std::string& name)
{
    totalDevices_ += script.devices.size();
    silent_ = script.silent;
    auto configure = [&](CConsoleJob& job) {
        job.abortOnFail = script.abortOnFail;
        job.skipWhenCurrent = script.skipOnFirmwareMatch;
        job.silent = script.silent;
        job.multiFlash = script.multiFlash;
    };
    if (!script.multiFlash) {
        auto job = makeJob(name);
        if (!job)
            return false;
        configure(*job);
        // One job takes the whole list, so these devices are updated one after another in script
        // order.
        job->devices = script.devices;
        jobMap_.set(1, std::move(job));
        return true;
    }
    // With one device per job, the abort check in ConsoleUpdateThread never applies; OnBatchDone
    // uses this copy to hold back the jobs not yet started.
    abortOnFailCopy_ = script.abortOnFail;
    bool all = true;
    for (const DeviceEntry& device : script.devices) {
        auto job = makeJob(name);
        if (!job) {
            // The remaining devices still get their jobs; the caller learns of the failure from
            // the return value.
            all = false;
            continue;
        }
        configure(*job);
        job->devices = {device};
        // The device number serves as the handle, so numbers have to differ within a script: the
        // map replaces a job that has the same one.
        jobMap_.set(device.deviceNumber, std::move(job));
    }
    return all;
}

// The caller holds runLock_, which guards workers_. The worker keeps a reference to the job, so
// the map must not drop it before finish() has joined the thread.
void ConsoleRun::startWorker(CConsoleJob& job)
{
    workers_.emplace_back([this, &job] { ConsoleUpdateThread(job); });
    if (s_.startDelay.count() > 0)
        std::this_thread::sleep_for(s_.startDelay);
}

void ConsoleRun::start()
{
    // Held over all first starts, so a worker that ends quickly waits in OnBatchDone and does not
    // start a further job in between.
    std::lock_guard guard(runLock_);
    const auto jobs = jobMap_.jobs();
    if (jobs.empty()) {
        // No worker would ever set the event, and finish() would wait without end.
        allEnded_.set();
        return;
    }
    int started = 0;
    for (CConsoleJob* job : jobs) {
        startWorker(*job);
        // The map lists the highest device first within a bucket: with devices 1 to 7, the first
        // five workers take 7, 6, 5, 4 and 3.
        if (job->multiFlash && ++started == 5)
            break;
    }
}

int ConsoleRun::finish()
{
    allEnded_.wait();
    // The last worker sets allEnded_ while it is still inside OnBatchDone, so the threads are
    // joined before the jobs they refer to are cleared.
    for (auto& worker : workers_)
        worker.join();
    workers_.clear();
    for (CConsoleJob* job : jobMap_.jobs())
        job->engine->ClearDriverLoaded();
    jobMap_.clear();
    // Taken from the run, not its jobs: a run whose controls all failed has no job.
    if (!silent_ && !closeWithoutKey_) {
        // Placed at the next row by position, which leaves the counter unmoved.
        s_.console.write(kPressAnyKey, 0, 0, s_.console.nextRow());
        s_.console.waitForKey();
    }
    if (setupFailed_)
        return 1;
    // The count catches devices that were never tried: if a stop follows the first success of
    // three devices, nothing has failed, yet 1 is not 3 and the result is 2. Skipped devices count
    // as updated.
    return allSucceeded_ && updated_ == static_cast<int>(totalDevices_) ? 0 : 2;
}

// Does not interrupt a running update. The flag is read before a device's run starts and after it
// has ended, so a device being written is completed first.
void ConsoleRun::requestStop()
{
    bool idle;
    {
        std::lock_guard guard(busyLock_);
        idle = busy_.empty();
    }
    stop_ = true;
    if (idle) {
        // With no device busy there is nothing to wait for, and finish() leaves out the key
        // prompt.
        closeWithoutKey_ = true;
        return;
    }
    s_.console.write(kStopPressed, 0);
    // write() has advanced the counter by one row; this takes a second.
    s_.console.reserveRows(1);
}

bool ConsoleRun::AddBusyDevice(const DeviceEntry& device)
{
    std::lock_guard guard(busyLock_);
    // The list spans all jobs of the run, so the same route in another MultiFlash job is found
    // too.
    for (const DeviceEntry& d : busy_)
        if (sameDevice(d, device))
            return false;
    busy_.push_back(device);
    return true;
}

void ConsoleRun::RemoveBusyDevice(const DeviceEntry& device)
{
    std::lock_guard guard(busyLock_);
    const auto it =
        std::find_if(busy_.begin(), busy_.end(), [&](const DeviceEntry& d) { return sameDevice(d, device); });
    if (it != busy_.end())
        busy_.erase(it);
}

int ConsoleRun::broadcastNumber(const CConsoleJob& job) const
{
    // A job without a name reports as number 0. The caller holds the job's lock, because current
    // changes from device to device.
    return job.GetName().empty() ? 0 : job.current.deviceNumber;
}

// Header and line rows are taken in one step, so that another device's rows never come
// between them. The caller holds the job's lock.
void ConsoleRun::reserveProgressRow(CConsoleJob& job)
{
    const bool named = !job.GetName().empty();
    const int row = s_.console.reserveRows(named ? 3 : 2);
    if (named)
        s_.console.write(flashHeader(job.current.deviceNumber), 0, 0, row);
    job.progressColumn = 0;
    // A row is left blank below the line. With the counter at 4, a named job gets its header in
    // row 4 and its line in row 5, and the counter moves to 7; an unnamed job gets its line in row
    // 4 and the counter moves to 6.
    job.progressRow = named ? row + 1 : row;
}

void ConsoleRun::resultLine(CConsoleJob& job, const std::string& text, int kind)
{
    if (job.silent)
        return;
    std::lock_guard guard(job.lock);
    reserveProgressRow(job);
    s_.console.write(text, kind, job.progressColumn, job.progressRow);
    // Gives the row up, so that the next device reserves its own instead of writing over this
    // result.
    job.progressRow = 0;
}

void ConsoleRun::ConsoleUpdateThread(CConsoleJob& job)
{
    for (std::size_t i = 0; i < job.devices.size(); ++i) {
        // success still tells of the previous device here; it is cleared just below for the new
        // one.
        if (i > 0 && job.abortOnFail && !job.success) {
            if (!job.silent) {
                s_.console.write(kFurtherUpdatesIgnored, 0);
                s_.console.reserveRows(1);
            }
            break;
        }
        job.success = false;
        const DeviceEntry device = job.devices[i];
        // Checked and listed in one step: two jobs never both take the device.
        if (!AddBusyDevice(device)) {
            // Set even for a skipped device, since resultLine takes the number for its header from
            // current.
            job.SetDevice(device);
            resultLine(job, format("Flashing %s...Skipped", device.catalog), 1);
            logLine(0, 1, "Device is in program state. Skipped.", job.GetName(), device.deviceNumber);
            // A skip counts as a success, so abortOnFail does not end the list and the total can
            // still be reached.
            job.success = true;
            ++updated_;
            if (stop_)
                break;
            continue;
        }
        // Comes before the update, so that events the engine reports meanwhile carry this device's
        // number.
        job.SetDevice(device);
        std::string failure;
        std::uint32_t code = 0;
        const Outcome outcome = updateDevice(job, device, failure, code);
        switch (outcome) {
        case Outcome::Failed: {
            resultLine(job, format("Flashing %s...Fail", device.catalog), 2);
            // An empty text means that the error has been logged already.
            if (!failure.empty())
                logLine(code, 2, failure, job.GetName(), device.deviceNumber);
            CUpdateEngine& e = *job.engine;
            if (s_.diagnostics)
                s_.diagnostics(e.GetCatalogNumber(), e.GetCurrentRevision(), e.GetNewRevision(), e.GetRoute(), 2);
            allSucceeded_ = false;
            RemoveBusyDevice(device);
            continue;
        }
        case Outcome::SameFirmware:
            resultLine(job, format("Flashing %s...Skipped", device.catalog), 1);
            logLine(0, 1, "Same firmware. Skipped.", job.GetName(), device.deviceNumber);
            RemoveBusyDevice(device);
            job.success = true;
            ++updated_;
            continue;
        case Outcome::Stopped:
            break;
        // Says that the run has ended, not that it succeeded: OnDoneMT has already written the
        // line, set success and counted the device. It sets the done event as its last step, so
        // the context is no longer in use and can go.
        case Outcome::Ran:
            RemoveBusyDevice(device);
            job.context.reset();
            break;
        }
        // The breaks above leave just the switch, so the loop's own end is decided here.
        if (outcome == Outcome::Stopped || stop_)
            break;
    }
    OnBatchDone();
}

// Takes one device from catalog lookup to the end of its run. Each failing step returns at once
// with the text and event code for the caller to log; Ran means that a completion arrived,
// whatever its result.
ConsoleRun::Outcome ConsoleRun::updateDevice(CConsoleJob& job, const DeviceEntry& device, std::string& failure,
                                             std::uint32_t& code)
{
    auto fail = [&](const char* text, std::uint32_t eventCode) {
        failure = text;
        code = eventCode;
        return Outcome::Failed;
    };
    CUpdateEngine& engine = *job.engine;
    job.context = std::make_unique<ConsoleDeviceContext>();
    ConsoleDeviceContext& context = *job.context;
    const std::string name = job.GetName();
    auto error = [&](const std::string& text) { logLine(0, 2, text, name, device.deviceNumber); };

    const auto catalog = FindCatalog(device.catalog, error);
    if (!catalog)
        return fail("", 0);  // the lookup has logged its error
    engine.catalogEntry() = *catalog;

    context.searchFolder = catalogFolder(s_.programDirectory, *catalog);
    // Called by the search to learn a script's revisions through the engine; no value means that
    // the script could not be opened.
    const auto open = [&](const std::filesystem::path& script) -> std::optional<ScriptRevision> {
        if (!engine.OpenScript(script.string(), false))
            return std::nullopt;
        return ScriptRevision{engine.GetNewRevision(), engine.GetDialogNewRevision()};
    };
    const auto found = FindScriptForRevision(context.searchFolder, device.revision, open, error);
    if (found) {
        context.revision = *found;
        // Fills in the compatible flag and nothing more. The validation that can fail the device
        // follows after IdentifyDevice.
        context.revision.compatible = engine.ValidateScript(context.deviceInfo, context.validateStatus) == 0;
    }
    engine.SetValidationEvent(true);
    if (!found)
        return fail("Could not load catalog Revisions", 0);

    engine.SetCatalogNumber(device.catalog);
    // From the driver's initialisation to the judgement of the run, which identifies the
    // device again: a driver that serves one device at a time is this device's alone. A
    // MultiFlash job lets it go then for the next job's control; a lone job keeps it.
    std::function<void()> letGo;
    if (job.multiFlash)
        letGo = [&engine] { engine.UnloadDriver(); };
    const DriverTurns::Turn turn = turns_.take(catalog->DriverName, std::move(letGo));
    // Zero does not mean the same throughout: LoadDevice and PrepareDevice return 0 on failure,
    // while ValidateScript returns 0 when the script fits.
    if (engine.LoadDevice(catalog->DriverName, context.networkLatency) == 0)
        return fail("Could not load the protocol driver", kvEventLoadDriver);
    engine.SetRoute(device.path);
    if (engine.PrepareDevice(context.paths) == 0)
        return fail("Address Failed", 0);
    if (!engine.IdentifyDevice(device.path, context.deviceInfo, context.moreInfo, context.validateStatus))
        return fail("Identify Failed", kvEventDeviceIdentify);
    // Placed after the identification and before the script is opened for the run, so a device
    // that already has the wanted revision is left without one.
    if (job.skipWhenCurrent && engine.GetCurrentRevision() == device.revision)
        return Outcome::SameFirmware;
    // The search may have opened other scripts through this engine, so the chosen one is opened
    // again for validation and the run.
    if (!engine.OpenScript((context.searchFolder / context.revision.fileName).string(), false))
        return fail("Failed Reading Script file", 0);
    if (engine.ValidateScript(context.deviceInfo, context.validateStatus) != 0)
        return fail("Validation Failed", kvEventValidate);

    // The last point at which a stop prevents the update; once RunMT has accepted, the worker
    // waits for the completion.
    if (stop_)
        return Outcome::Stopped;
    // The event is a manual one and still set from the job's previous device, so without the reset
    // the wait below would return at once. Resetting after RunMT could wipe out a completion that
    // came early.
    job.done.reset();
    // Has to equal the job's key in the map, since the callbacks look the job up by this number.
    const int handle = !name.empty() && job.multiFlash ? device.deviceNumber : 1;
    // Read before the run starts: its completion identifies the device again on the host's thread.
    const std::string catalogNumber = engine.GetCatalogNumber(), current = engine.GetCurrentRevision(),
                      next = engine.GetNewRevision(), route = engine.GetRoute();
    // A refused run sends no completion: the device fails here instead of waiting.
    if (!engine.RunMT(handle))
        return fail("FAILED UPDATE. Update to target device failed.", 0);
    if (s_.diagnostics)
        s_.diagnostics(catalogNumber, current, next, route, 0);
    job.done.wait();
    return Outcome::Ran;
}

// Shows and broadcasts one progress report. Percentages 0, 3, 3, 7 take rows at the first 3 and
// write the line for each report from there on, but broadcast 0, 3 and 7. The broadcast is sent
// after the job's lock is released.
void ConsoleRun::OnProgressChangedMT(int handle, int percent, const std::string& text)
{
    CConsoleJob* job = jobMap_.find(handle);
    if (!job)
        return;
    int number;
    bool send;
    {
        std::lock_guard guard(job->lock);
        // Small images never report exactly 1 percent: the first percentage takes the rows.
        if (job->progressRow == 0 && percent >= 1) {
            reserveProgressRow(*job);
            s_.console.clearLine(job->progressRow);
        } else if (job->progressRow != 0 && percent == 1) {
            s_.console.clearLine(job->progressRow);
        }
        if (job->progressRow != 0) {
            s_.console.write(progressLine(job->current.catalog, percent, text), 0, job->progressColumn,
                             job->progressRow);
        }
        number = broadcastNumber(*job);
        send = job->lastBroadcast != percent;
        job->lastBroadcast = percent;
    }
    if (send && s_.broadcaster)
        s_.broadcaster->progress(number, percent);
}

void ConsoleRun::OnEventChangedMT(int handle, std::uint32_t eventCode, int status, const std::string& text)
{
    if (CConsoleJob* job = jobMap_.find(handle))
        job->logEvent(eventCode, status, text);
}

// Judges a finished run, reports it and wakes the worker. A result of 0 to 2 is not taken as
// success by itself: the device is identified again and has to show no fault and no other revision
// than the script's.
void ConsoleRun::OnDoneMT(int handle, std::int32_t result)
{
    CConsoleJob* job = jobMap_.find(handle);
    if (!job)
        return;
    CUpdateEngine& engine = *job->engine;
    std::string message = "FAILED UPDATE. ";
    bool success = false;
    if (result >= 0 && result <= 2 && job->context) {
        ConsoleDeviceContext& context = *job->context;
        std::uint32_t status = 0;
        if (!engine.IdentifyDevice(engine.GetRoute(), context.deviceInfo, context.moreInfo, status)) {
            message += "The target device failed to report the new revision number.";
        } else {
            engine.ValidateScript(context.deviceInfo, status);
            const std::string reported = context.moreInfo.line(0);
            // Both the status bit and a non-empty fault text are needed for a failure.
            if ((status & kStatusMajorFault) && context.deviceInfo.entries[kMajorFaultEntry][0] != 0)
                message += "The target device reported a fault during programming.";
            else if (!reported.empty() && reported != engine.GetNewRevision())
                message += "The target device failed to report the new revision number.";
            else
                success = true;
        }
    } else {
        switch (result) {
        case 4: message += "Invalid target device path."; break;
        case 5: message += "Invalid connection ID."; break;
        case 6: message += "Stale connection ID."; break;
        case 7: message += "Out of connections."; break;
        // Also reached for results 0 to 2 when the job has no context left to identify the device
        // with.
        default: message += "Update to target device failed."; break;
        }
    }
    int number;
    {
        std::lock_guard guard(job->lock);
        number = broadcastNumber(*job);
        // A run without percentages has no row yet; row 0 is the banner's.
        if (job->progressRow == 0)
            reserveProgressRow(*job);
        s_.console.clearLine(job->progressRow);
        const std::string catalog = job->current.catalog;
        if (success) {
            job->success = true;
            s_.console.write(format("Flashing %s...Success\n", catalog), 1, job->progressColumn, job->progressRow);
        } else {
            // Besides the exit code, this is what makes OnBatchDone hold back further MultiFlash
            // jobs when the script asks for an abort.
            allSucceeded_ = false;
            s_.console.write(format("Flashing %s...Fail\n", catalog), 2, job->progressColumn, job->progressRow);
        }
        job->progressColumn = 0;
        job->progressRow = 0;
    }
    if (success)
        ++updated_;
    if (s_.diagnostics)
        s_.diagnostics(engine.GetCatalogNumber(), engine.GetCurrentRevision(), engine.GetNewRevision(),
                       engine.GetRoute(), success ? 1 : 2);
    if (!success)
        job->logEvent(0, 2, message);
    if (s_.broadcaster)
        s_.broadcaster->complete(number, success);
    // Comes last: the worker may then drop the context and go on to the next device, changing what
    // the steps above read.
    job->done.set();
}

// Runs once at the end of each worker. The job order is the one start() used, as no job is added
// or removed in between, so an index still names the same job.
void ConsoleRun::OnBatchDone()
{
    std::lock_guard guard(runLock_);
    ++finished_;
    const auto jobs = jobMap_.jobs();
    if (finished_ == jobs.size()) {
        allEnded_.set();
        return;
    }
    // Holds while a job remains unstarted. With seven jobs, indexes 0 to 4 start at first, the
    // first end starts index 5 and the second index 6; at the third, 3 + 5 exceeds 7.
    if (jobs.front()->multiFlash && finished_ + 5 <= jobs.size()) {
        const bool aborted = abortOnFailCopy_ && !allSucceeded_;
        if (aborted || stop_) {
            // Four other workers are still running here, so the count is set as if the unstarted
            // jobs had ended. With twelve jobs it becomes 8, and the four bring it to 12, which
            // sets allEnded_. Their ends no longer meet the condition above, so the message
            // appears once.
            finished_ = jobs.size() - 4;
            if (aborted) {
                s_.console.write(kFurtherUpdatesIgnored, 0);
                s_.console.reserveRows(1);
            }
        } else {
            startWorker(*jobs[finished_ + 4]);
        }
    }
}

}  // namespace kv::app
