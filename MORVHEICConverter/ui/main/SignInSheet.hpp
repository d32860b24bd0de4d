#pragma once
// The sign-in sheet: e-mail and password, then the six-digit code when the service asks for one. A thin view
// over the sign-in state: it keeps only what is typed and where the focus is; requests, checks, the busy
// flag, the error text and the pending code step live in the manager. The typed password stays in the sheet
// and is cleared when it closes. Each opening starts without the error an earlier attempt left; without the web
// service's addresses the sheet says so and offers no sign-in, and without a keyring (or with one that didn't
// answer) it says the sign-in lasts only for this run, in a place kept for it from the start.
#include <QDialog>
#include <QPointer>

#include <functional>
#include <optional>

class QAbstractButton;
class QLabel;
class QLineEdit;

namespace morv {

class MacAuthManager;
class MorvCtaButton;
class MorvGlassChip;
class Spinner;

class SignInSheet : public QDialog {
    Q_OBJECT
public:
    enum class Field { email, password, code };

    // `onSignedIn` runs once after a successful sign-in, just before the sheet closes; also when the sheet
    // was closed while the request ran.
    SignInSheet(MacAuthManager* auth, std::function<void()> onSignedIn, QWidget* parent = nullptr);
    ~SignInSheet() override;

    // The field that holds (or last held) the keyboard focus in the sheet.
    std::optional<Field> focus() const;
    bool showsCodeStep() const;

    void submitSignIn();
    void submitCode();
    void useDifferentAccount();
    void notNow();

    // "We sent a code to …" in the current language.
    static QString codeSentText(const QString& maskedEmail);
    // Why a sign-in can't be kept: no keyring on this computer, or one that didn't answer (`silent`).
    static QString keyringNoteText(bool silent);

    void done(int result) override;

protected:
    void paintEvent(QPaintEvent* event) override;

private:
    void retranslate();
    void render();
    void challengeChanged();
    void setFocusField(Field field);

    QPointer<MacAuthManager> auth_;
    std::function<void()> onSignedIn_;
    // The challenge last seen, so that only a change moves the focus.
    std::optional<QString> lastChallenge_;

    QLabel* title_ = nullptr;
    QLabel* note_ = nullptr;
    QLabel* keyringNote_ = nullptr;
    QWidget* credentials_ = nullptr;
    QLineEdit* email_ = nullptr;
    QLineEdit* password_ = nullptr;
    MorvCtaButton* signInButton_ = nullptr;
    Spinner* credentialsBusy_ = nullptr;
    QWidget* codeStep_ = nullptr;
    QLabel* codeSent_ = nullptr;
    QLineEdit* code_ = nullptr;
    MorvCtaButton* verifyButton_ = nullptr;
    Spinner* codeBusy_ = nullptr;
    MorvGlassChip* differentAccount_ = nullptr;
    QLabel* error_ = nullptr;
    QAbstractButton* notNow_ = nullptr;
};

} // namespace morv
