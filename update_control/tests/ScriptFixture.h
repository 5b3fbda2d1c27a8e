// Small generated update scripts in a fresh machine root, and the events and error
// information that opening them leaves.
#pragma once

#include "update_control/NVSScript.h"

#include "platform/com/ErrorInfo.h"
#include "platform/testing/TempMachineRoot.h"
#include "platform/text/Lcid.h"
#include "platform/text/Utf.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace kv::control::testing {

// The class id that the tests hand to each script, device and search they create, so objects made
// in different places agree on it.
inline constexpr CLSID kControlClass = kv::com::guid("3C1F4A52-7D0B-4E8E-9A61-0B3D2C4E5F60");

// One line of a script: a key's new value, or its removal (no value).
struct Edit {
    std::string section;
    std::string key;
    // No value means the line is removed. An empty string is still a value and writes "key=" with
    // nothing after it.
    std::optional<std::string> value;
};

struct Event {
    DWORD code;
    DWORD status;
    std::string text;
};

// The context must be the address of a live vector of Event, because it is cast back and written
// to without a check. The text is copied into the Event, so the caller's pointer only has to last
// for the call.
inline DWORD recordEvent(std::intptr_t context, DWORD code, DWORD status, const char* text)
{
    reinterpret_cast<std::vector<Event>*>(context)->push_back({code, status, text});
    return 0;
}

inline std::string utf8(std::u16string_view text) { return kv::text::utf16ToUtf8(text); }

// Takes the getter as a member pointer, so one helper reads any string property. A failed getter
// marks the test failed but does not stop it.
inline std::string text(HRESULT (INVSScript::*get)(BSTR*), INVSScript* script)
{
    kv::com::Bstr value;
    EXPECT_EQ((script->*get)(value.out()), S_OK);
    return value.utf8();
}

// Gives each test its own script folder under a temporary root and a fixed locale. A test normally
// describes its script as edits to the base script, has writeScript put it on disk, and passes the
// returned path to open, which leaves the script in script_ and its events in events_.
class ScriptFixture : public ::testing::Test {
protected:
    ScriptFixture() : folder_(root_.path() / "scripts")
    {
        std::filesystem::create_directories(folder_);
        // Read before the next line changes it, since the destructor puts this value back.
        previousLcid_ = kv::text::currentLcid();
        kv::text::setCurrentLcid(1033);
        // Ten bytes, to agree with FileSize=10 and DataFileName=fw.bin in the base script.
        writeFile("fw.bin", std::string(10, 'x'));
    }
    ~ScriptFixture() override { kv::text::setCurrentLcid(previousLcid_); }

    static std::vector<Edit> baseScript()
    {
        return {
            {"Device", "Description", "Test firmware"},
            {"Device", "NewRevision", "2.005"},
            {"Device", "NumberIdentities", "1"},
            {"Device", "Identity1", "1,12,54,2,3,TEST-1"},
            {"Device", "ConnectionType", "CONNECTED"},
            {"Device", "NumberUpdates", "1"},
            {"Update1", "NVSInstance", "1"},
            {"Update1", "MajorRevision", "2"},
            {"Update1", "MinorRevision", "5"},
            {"Update1", "MaxTimeoutSeconds", "30"},
            {"Update1", "StartingLocation", "0"},
            {"Update1", "FileSize", "10"},
            {"Update1", "DataFileName", "fw.bin"},
            {"Update1", "UpdateReset", "1"},
            {"Update1", "AutoResetOnError", "0"},
        };
    }

    // The base script with the edits applied (a changed key keeps its place, a new key
    // goes to the end of its section), written as `name`.
    std::string writeScript(const std::vector<Edit>& edits, const std::string& name = "test.nvs")
    {
        std::vector<Edit> lines = baseScript();
        for (const Edit& e : edits) {
            // Section and key must both match exactly, including case. Edits apply in order, so a
            // later edit of the same key wins, and removing a key that is not there does nothing.
            auto it = std::find_if(lines.begin(), lines.end(),
                                   [&](const Edit& l) { return l.section == e.section && l.key == e.key; });
            if (it != lines.end() && !e.value)
                lines.erase(it);
            else if (it != lines.end())
                it->value = e.value;
            else if (e.value)
                lines.push_back(e);
        }
        std::string text;
        std::vector<std::string> sections;
        for (const Edit& l : lines)
            if (std::find(sections.begin(), sections.end(), l.section) == sections.end())
                sections.push_back(l.section);
        // Lines are gathered by section here, so an appended key still lands in its own section: a
        // new Device key sits after the Update1 lines in the list but is written below
        // NumberUpdates=1.
        for (const std::string& s : sections) {
            text += "[" + s + "]\r\n";
            for (const Edit& l : lines)
                if (l.section == s)
                    text += l.key + "=" + *l.value + "\r\n";
        }
        return writeFile(name, text);
    }

    std::string writeFile(const std::string& name, const std::string& content)
    {
        const std::filesystem::path path = folder_ / name;
        // Binary mode keeps the "\r\n" endings as given. The temporary stream closes at the end of
        // this statement, so the content is written out before the path is returned.
        std::ofstream(path, std::ios::binary) << content;
        return path.string();
    }

    // Replaces the script of an earlier call, while events_ keeps growing across calls. The result
    // is returned unchecked, so a test can expect a failure.
    HRESULT open(const std::string& path, ControlBuild build = ControlBuild::multiThreaded)
    {
        script_ = kv::com::make<NVSScript>(kControlClass, build, factory_);
        return script_->Open(path, &recordEvent, reinterpret_cast<std::intptr_t>(&events_));
    }

    // Must stay declared before folder_, which is initialised from its path.
    kv::testing::TempMachineRoot root_;
    std::filesystem::path folder_;
    kv::text::Lcid previousLcid_;
    std::shared_ptr<ScriptObjectFactory> factory_ = std::make_shared<ScriptObjectFactory>();
    kv::com::ComPtr<NVSScript> script_;
    std::vector<Event> events_;
};

}  // namespace kv::control::testing
