#pragma once

#include "frame/skinned_dialog.h"

namespace tulgo {

// The options window: the two remembered login settings, the router's
// set-up page and the desktop's network settings tool.
class config final : public SkinnedDialog {
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(config)

public:
    enum ControlId {
        RouterButton = 1002,
        SaveIdBox = 1003,
        AutoLoginBox = 1004,
        NetworkToolButton = 1005,
        SaveButton = 1006,
        CancelButton = 1008,
    };

    explicit config(QWidget* parent = nullptr);
    ~config() override;

    // Set by the creator; used only when saving.
    QString m_userId;
    QString m_password;

protected:
    bool OnInitDialog() override;

private:
    void OnRouterSettings();
    void OnNetworkSettings();
    void OnSave();
    void OnCancelButton();
};

}  // namespace tulgo
