/*
 * Shows the options window: two check boxes preloaded from the settings file, buttons that open
 * the router's set-up page and the desktop's network tool, and Save and Cancel. Save rewrites the
 * settings file from the boxes, using the m_userId and m_password its creator set, and then closes
 * the window. Cancel closes it with the same result code but writes nothing.
 */
#include "account/options_dialog.h"

#include "account/settings_file.h"
#include "frame/window_shell.h"

namespace tulgo {

config::config(QWidget* parent)
    : SkinnedDialog(parent, Qt::Dialog)
{
    setWindowTitle(QStringLiteral("tulgo"));
}

config::~config() = default;

bool config::OnInitDialog()
{
    SetUpBackground(141, true);

    SkinButton(SaveIdBox, {37, 125, 87, 16}, 137, 138, 0, CxSkinButton::Style::AutoCheckBox);
    SkinButton(AutoLoginBox, {194, 125, 85, 16}, 135, 136, 0, CxSkinButton::Style::AutoCheckBox);
    SkinButton(RouterButton, {36, 233, 140, 39}, 158, 159, 159);
    SkinButton(NetworkToolButton, {179, 233, 140, 39}, 164, 165, 165);
    SkinButton(SaveButton, {99, 310, 76, 28}, 162, 163, 163);
    SkinButton(CancelButton, {178, 310, 76, 28}, 131, 132, 132);
    connect(Button(RouterButton), &QAbstractButton::clicked, this, &config::OnRouterSettings);
    connect(Button(NetworkToolButton), &QAbstractButton::clicked, this, &config::OnNetworkSettings);
    connect(Button(SaveButton), &QAbstractButton::clicked, this, &config::OnSave);
    connect(Button(CancelButton), &QAbstractButton::clicked, this, &config::OnCancelButton);

    // The boxes follow the number of entries: two entries tick both boxes, and a single entry
    // ticks the box that matches its marker.
    const OptionsWindowSettings saved = ReadOptionsWindowSettings(ReadSettingsEntries());
    Button(SaveIdBox)->SetCheck(saved.saveIdTicked);
    Button(AutoLoginBox)->SetCheck(saved.autoLoginTicked);

    PlaceWindow(QSize(352, 359));
    return true;
}

void config::OnRouterSettings()
{
    ShellActions().openUrl(QStringLiteral("http://%1").arg(ShellActions().gatewayAddress()));
}

void config::OnNetworkSettings()
{
    // In place of the services console: the desktop's network settings tool.
    ShellActions().openNetworkSettingsTool();
}

void config::OnSave()
{
    // If m_userId is empty, a ticked box still writes its entry, holding an empty ID.
    WriteSettingsFile(Button(SaveIdBox)->GetCheck() != 0, Button(AutoLoginBox)->GetCheck() != 0, m_userId,
                      m_password);
    EndDialog(Accepted);
}

void config::OnCancelButton()
{
    // Ends like the save button, only without writing.
    EndDialog(Accepted);
}

}  // namespace tulgo
