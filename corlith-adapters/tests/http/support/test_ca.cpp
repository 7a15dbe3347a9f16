/*
 * Makes throwaway certificates by running shell scripts around the openssl command in one folder.
 * The constructor leaves ca.key and ca.pem there, and issue() signs with that pair and hands back
 * paths into the same folder. Those paths last as long as the TestCa does, because its destructor
 * removes the folder.
 */
#include "test_ca.hpp"

#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace corlith::testing {

namespace {

void run(const std::filesystem::path& dir, const std::string& script, const std::string& what) {
    // The parentheses make the redirection cover the whole script, so a failure shows up as the
    // exception's text and openssl's own output is dropped.
    const std::string command = "(cd '" + dir.string() + "' && " + script + ") >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make " + what);
}

}  // namespace

TestCa::TestCa() {
    static std::atomic<int> counter{0};
    dir_ = std::filesystem::temp_directory_path() /
           ("velquin-ca-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    // A folder left by an ended process that had the same id would otherwise bring old keys in.
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    run(dir_,
        "openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout ca.key -out ca.pem "
        "-days 2 -subj '/CN=Velquin Test CA'",
        "the test CA");
}

TestCa::~TestCa() {
    // The error_code overload reports instead of throwing, which in a destructor would end the
    // program.
    std::error_code ec;
    std::filesystem::remove_all(dir_, ec);
}

TlsFiles TestCa::issue(const std::string& name, const std::string& cn, const std::string& san) const {
    run(dir_,
        "openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -keyout " + name + ".key -out " + name +
            ".csr -subj '/CN=" + cn + "' && printf 'subjectAltName=" + san + "\\nbasicConstraints=CA:FALSE\\n' > " +
            name + ".cnf && openssl x509 -req -in " + name + ".csr -CA ca.pem -CAkey ca.key -CAcreateserial -out " +
            name + ".pem -days 2 -extfile " + name + ".cnf",
        "the certificate " + name);
    return {(dir_ / (name + ".pem")).string(), (dir_ / (name + ".key")).string()};
}

std::string TestCa::pem() const {
    std::ifstream in(certificate_file());
    std::stringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

}  // namespace corlith::testing
