// The whole start-up and exit sequence of the application object in this
// process: InitInstance opens the wizard, Cancel and Yes end the message loop.
#include <gtest/gtest.h>

#include <QAbstractButton>
#include <QCoreApplication>
#include <QTimer>
#include <filesystem>

#include "app/main_frame.h"
#include "app/starter_app.h"
#include "app_test_support.h"
#include "platform/message/message.h"

using apptest::ModalAnswerer;

TEST(StartUp, OpensTheWizardAndCancelWithYesEndsTheLoop) {
    CQenStarterApp& app = theApp();
    const std::string savedIni = app.m_strIniPath;
    // The test home has no documents folder yet: it is made, as on a first
    // login, and the settings go below it rather than to the temporary folder.
    ASSERT_FALSE(std::filesystem::exists(apptest::TestHome() + "/Documents"));

    ASSERT_TRUE(app.InitInstance());
    EXPECT_EQ(app.m_strIniPath,
              apptest::TestHome() + "/Documents/Harrowick/Velmora/VLMStarter.ini");
    EXPECT_TRUE(
        std::filesystem::is_directory(apptest::TestHome() + "/Documents/Harrowick/Velmora"));
    EXPECT_EQ(app.m_strRegistryKey, "Harrowick");
    EXPECT_EQ(app.m_pszProfileName, "Velmora");
    auto* frame = dynamic_cast<CMainFrame*>(app.m_pMainWnd);
    ASSERT_NE(frame, nullptr);
    EXPECT_TRUE(frame->IsWindowVisible());
    EXPECT_EQ(frame->m_wizard.GetActiveIndex(), 0);
    EXPECT_TRUE(app.m_mutex.m_hMutex != nullptr);
    const HWND frameHandle = frame->m_hWnd;

    ModalAnswerer yes(true);
    QTimer::singleShot(0, [frame] {
        qobject_cast<QAbstractButton*>(frame->m_wizard.GetDlgItem(IDCANCEL)->GetWidget())->click();
    });
    EXPECT_TRUE(apptest::RunAppUntilQuit());
    EXPECT_EQ(yes.texts.size(), 1);
    EXPECT_FALSE(vlm::ui::IsWindow(frameHandle));

    app.ExitInstance();
    EXPECT_EQ(app.m_pMainWnd, nullptr);
    EXPECT_EQ(app.GetListBuffer(), nullptr);
    app.m_mutex.Close();
    app.m_strIniPath = savedIni;
}
