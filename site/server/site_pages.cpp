/*
 * Assembles the two Korean HTML pages the site serves from one shared head, style block and footer
 * around each page's title and content. Page joins the pieces in order. Each public function
 * builds its page once into a function-local static and returns a view of it, which stays valid
 * until the program exits. Neither form sends anything: submitting only reveals a hidden note in
 * the browser.
 */
#include "site/server/site_pages.h"

#include <string>

namespace tulgo::site {
namespace {

// The look both pages share: everything before the title, between the title
// and the page's own content, and after it.
constexpr std::string_view kHead = R"html(<!DOCTYPE html>
<html lang="ko">
<head>
<meta charset="utf-8">
<meta name="viewport" content="width=device-width, initial-scale=1">
<title>)html";

// Holds the shared style sheet and the page header, and opens the main element that kFoot closes.
constexpr std::string_view kAfterTitle = R"html(</title>
<style>
body { font-family: "NanumGothic", "Dotum", sans-serif; background: #f4f6f9; color: #222; margin: 0; }
header { background: #1f4e8c; color: #fff; padding: 18px 32px; font-size: 20px; font-weight: bold; }
main { max-width: 560px; margin: 32px auto; background: #fff; border: 1px solid #d8dde6; padding: 28px 32px; }
h1 { font-size: 20px; margin-top: 0; }
label { display: block; margin: 14px 0 4px; font-size: 14px; }
input { width: 100%; box-sizing: border-box; padding: 8px; border: 1px solid #b9c1cd; }
button { margin-top: 20px; width: 100%; padding: 10px; background: #1f4e8c; color: #fff; border: 0; font-size: 15px; }
p.note { font-size: 13px; color: #555; line-height: 1.6; }
footer { text-align: center; font-size: 12px; color: #777; margin-bottom: 32px; }
</style>
</head>
<body>
<header>tulgo 고정 IP VPN</header>
<main>
)html";

constexpr std::string_view kFoot = R"html(</main>
<footer>tulgo 고객센터 · 평일 09:00 ~ 18:00</footer>
</body>
</html>
)html";

std::string Page(std::string_view title, std::string_view content)
{
    std::string page;
    page.append(kHead).append(title).append(kAfterTitle).append(content).append(kFoot);
    return page;
}

// onsubmit shows the element with id "done" and returns false, which cancels the submission, so
// the entered ID, password and email never leave the browser.
constexpr std::string_view kRegisterContent = R"html(<h1>회원가입</h1>
<p class="note">고정 IP 서비스를 이용하시려면 회원가입 후 이용 기간을 신청해 주세요.
가입 신청은 고객센터에서 확인한 뒤 계정을 열어 드립니다.</p>
<form onsubmit="document.getElementById('done').hidden = false; return false;">
<label for="uid">아이디</label>
<input id="uid" name="uid" maxlength="64" autocomplete="username" required>
<label for="pwd">비밀번호</label>
<input id="pwd" name="pwd" type="password" autocomplete="new-password" required>
<label for="mail">이메일</label>
<input id="mail" name="mail" type="email" autocomplete="email" required>
<button type="submit">가입 신청</button>
</form>
<p id="done" class="note" hidden>가입 신청이 접수되었습니다. 계정이 열리면 이메일로 알려 드립니다.</p>
)html";

constexpr std::string_view kPasswordLostContent = R"html(<h1>아이디/비밀번호 찾기</h1>
<p class="note">가입할 때 등록한 이메일 주소를 입력해 주세요.
아이디와 비밀번호 재설정 안내를 보내 드립니다.</p>
<form onsubmit="document.getElementById('done').hidden = false; return false;">
<label for="mail">이메일</label>
<input id="mail" name="mail" type="email" autocomplete="email" required>
<button type="submit">안내 메일 받기</button>
</form>
<p id="done" class="note" hidden>안내 메일을 보냈습니다. 메일함을 확인해 주세요.</p>
)html";

}  // namespace

std::string_view RegisterPage()
{
    // A function-local static is initialised exactly once, even when several server threads call
    // at the same time, so all requests share one built page.
    static const std::string page = Page("tulgo 회원가입", kRegisterContent);
    return page;
}

std::string_view PasswordLostPage()
{
    static const std::string page = Page("tulgo 아이디/비밀번호 찾기", kPasswordLostContent);
    return page;
}

}  // namespace tulgo::site
