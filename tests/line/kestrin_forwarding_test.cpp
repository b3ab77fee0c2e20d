// The Qt Kestrin dialog (offscreen) forwarding its station record to the real
// borvane-line on the fixture's PostgreSQL: a run from GO against the handset simulator
// reaches the server field for field; the settings are remembered without the token; a
// server that is away leaves the record pending and the log says so at close.
#include <QPlainTextEdit>
#include <QComboBox>
#include <QListWidget>

#include <gtest/gtest.h>

#include <fstream>
#include <memory>
#include <sstream>

#include "dialog_harness.h"
#include "handset_sim.h"
#include "line_forwarding.h"
#include "line_harness.h"
#include "line_settings_dialog.h"
#include "station_record.h"
#include "support/byte_pattern.h"

namespace kestrin {
namespace {

using namespace kestrin::testing;
using linetest::json;

constexpr uint32_t kFileAddress = 0x00020000;  // first block after the boot core

std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

class KestrinLine : public ::testing::Test {
protected:
    void SetUp() override {
        handset_sim::Options options;
        options.layout_ini = (StartDir() / "flashdev" / "Q810-2dev.ini").string();
        options.flash_file = (StartDir() / "flash-line.bin").string();
        sim_ = std::make_unique<handset_sim::Simulator>(options);
        std::string error;
        ASSERT_TRUE(sim_->Start(&error)) << error;
        firmware_ = WriteStartFile("fw/Line.mot",
                                   SRecords(kFileAddress, testsupport::CountingBytes(256, 3, 13)));
        token_file_ = WriteStartFile("station.token", token_ + "\n");
    }
    void TearDown() override {
        SetLineSettingsEditor(nullptr);
        dialog_.reset();
        sim_.reset();
    }

    // A dialog with its settings in settings_file, the firmware listed, the simulator's
    // port typed in.
    void OpenDialog(const QString& settings_file) {
        DialogOptions options = TestOptions();
        options.settings_file = settings_file;
        dialog_ = std::make_unique<MainDialog>(options);
        ASSERT_TRUE(dialog_->KernelLoaded());
        qobject_cast<QListWidget*>(dialog_->Control(ctl::kFileList))
            ->addItem(QString::fromStdString(firmware_));
        qobject_cast<QComboBox*>(dialog_->Control(ctl::kPortList))
            ->setEditText(QString::fromStdString(sim_->SlavePath()));
    }
    // The "Line server..." button, answered with settings.
    void SetLineServer(const LineSettings& settings) {
        SetLineSettingsEditor([settings](QWidget*, LineSettings* edited) {
            *edited = settings;
            return true;
        });
        Click(*dialog_, ctl::kLineServer);
    }
    // One run from GO to its end; the run's record, as the station keeps it.
    records::Record Run() {
        Click(*dialog_, ctl::kGo);
        EXPECT_TRUE(WaitFor([this] { return dialog_->Control(ctl::kGo)->isEnabled(); }, 30000));
        EXPECT_EQ(Text(*dialog_, ctl::kResult), "PASS!") << Diagnostics(*dialog_, boxes_);
        EXPECT_TRUE(WaitFor([this] { return !dialog_->WorkerActive(); }));
        std::vector<records::Record> found;
        EXPECT_EQ(records::ReadRecords(records::kDefaultRecordsFile, {}, &found), "");
        return found.empty() ? records::Record{} : found.back();
    }
    std::string Log() {
        return dialog_->findChild<QPlainTextEdit*>("logPane")->toPlainText().toStdString();
    }
    // Closes the dialog (the controller's shutdown ends the sender); the log it left.
    std::string Close() {
        dialog_->Controller().Shutdown();
        return Log();
    }

    linetest::TestDatabase db_;
    std::string token_ = linetest::AddToken(db_, "station", records::HostName());
    BoxRecorder boxes_;
    std::unique_ptr<handset_sim::Simulator> sim_;
    std::unique_ptr<MainDialog> dialog_;
    std::string firmware_, token_file_;
};

TEST_F(KestrinLine, ARunFromGoReachesTheServerFieldForFieldAndTheSettingsAreRemembered) {
    linetest::ServerProcess server(db_.conninfo());
    ASSERT_TRUE(server.started()) << server.Log();
    const QString settings_file = QString::fromStdString((StartDir() / "line-1.ini").string());
    OpenDialog(settings_file);
    SetLineServer({server.url(), token_file_});
    EXPECT_TRUE(boxes_.boxes.empty());
    EXPECT_TRUE(dialog_->Controller().Forwarding());

    const records::Record local = Run();
    ASSERT_FALSE(local.run_id.empty());
    const std::string viewer = linetest::AddToken(db_, "viewer", "office");
    json got;
    ASSERT_TRUE(WaitFor(
        [&] {
            linetest::Reply listing =
                linetest::Request(server.url(), "GET", "/api/v1/records?limit=10", viewer);
            if (listing.status != 200) return false;
            for (const json& r : listing.body["records"])
                if (r["run_id"] == local.run_id) got = r;
            return got.is_object();
        },
        30000))
        << server.Log();
    // Every field the station sends is the one its record keeps.
    const json wire = records::WireRecord(local);
    for (const auto& [key, value] : wire.items()) {
        if (key == "seconds")
            EXPECT_DOUBLE_EQ(got[key].get<double>(), value.get<double>());
        else
            EXPECT_EQ(got[key], value) << key;
    }
    EXPECT_EQ(got["tool"], "kestrin " KESTRIN_VERSION);
    EXPECT_EQ(got["result"], "PASS");

    const std::string log = Close();
    EXPECT_NE(log.find("-- Line server: the station record goes to " + server.url()),
              std::string::npos)
        << log;
    EXPECT_NE(log.find("-- Line server: 1 record taken."), std::string::npos) << log;
    std::vector<records::Record> pending;
    records::Filter filter;
    filter.pending_only = true;
    ASSERT_EQ(records::ReadRecords(records::kDefaultRecordsFile, filter, &pending), "");
    EXPECT_TRUE(pending.empty());

    // The settings keep the URL and the token file's name, never the token.
    const std::string kept = ReadFile(settings_file.toStdString());
    EXPECT_NE(kept.find(server.url()), std::string::npos) << kept;
    EXPECT_NE(kept.find("station.token"), std::string::npos) << kept;
    EXPECT_EQ(kept.find(token_), std::string::npos);
    // A new dialog on the same settings forwards from its start.
    dialog_.reset();
    OpenDialog(settings_file);
    EXPECT_TRUE(dialog_->Controller().Forwarding());
    EXPECT_EQ(dialog_->Controller().LineServer().url, server.url());
    EXPECT_EQ(Log().find(token_), std::string::npos);
}

TEST_F(KestrinLine, AServerThatIsAwayLeavesTheRecordPendingAndTheLogSaysSoAtClose) {
    OpenDialog(QString::fromStdString((StartDir() / "line-2.ini").string()));
    // Settings that cannot work are refused, and nothing changes.
    SetLineServer({"ftp://127.0.0.1:1", token_file_});
    ASSERT_EQ(boxes_.boxes.size(), 1u);
    EXPECT_TRUE(boxes_.boxes[0].text.contains("http://HOST:PORT"))
        << boxes_.boxes[0].text.toStdString();
    SetLineServer({"http://127.0.0.1:1", (StartDir() / "no-such.token").string()});
    ASSERT_EQ(boxes_.boxes.size(), 2u);
    EXPECT_TRUE(boxes_.boxes[1].text.contains("does not exist"));
    EXPECT_FALSE(dialog_->Controller().Forwarding());
    EXPECT_EQ(dialog_->Controller().LineServer().url, "");

    // Port 1 on the loopback: nothing listens there.
    SetLineServer({"http://127.0.0.1:1", token_file_});
    ASSERT_TRUE(dialog_->Controller().Forwarding());
    const records::Record local = Run();
    const std::string log = Close();
    EXPECT_NE(log.find("left to send (cannot connect to the line server); 'borvane records "
                       "push' sends them."),
              std::string::npos)
        << log;
    std::vector<records::Record> pending;
    records::Filter filter;
    filter.pending_only = true;
    ASSERT_EQ(records::ReadRecords(records::kDefaultRecordsFile, filter, &pending), "");
    ASSERT_FALSE(pending.empty());
    EXPECT_EQ(pending.back().run_id, local.run_id);
}

}  // namespace
}  // namespace kestrin
