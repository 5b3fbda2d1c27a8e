// The printers a program prints on: the system's (its print spooler's queues) in a GUI
// process, or those set for the process, as tests set PDF files.
#pragma once

#include <QString>
#include <QStringList>

#include <filesystem>
#include <memory>
#include <mutex>
#include <vector>

class QPrinter;

namespace kv::print {

class Printers {
public:
    virtual ~Printers() = default;
    // The names of the printers the user may choose, the default one first; empty when there
    // is none.
    virtual QStringList names() const = 0;
    // A printer for `name`, the default one for an empty name; null when there is no such printer.
    virtual std::unique_ptr<QPrinter> open(const QString& name) = 0;
};

// The printers of the print spooler, as Qt's print support knows them.
class SystemPrinters : public Printers {
public:
    QStringList names() const override;
    std::unique_ptr<QPrinter> open(const QString& name) override;
};

// One printer, "PDF", whose every print becomes the next file print-<n>.pdf of a folder
// (600 dots per inch, A4).
class PdfPrinters : public Printers {
public:
    static constexpr const char* kName = "PDF";
    explicit PdfPrinters(std::filesystem::path folder) : folder_(std::move(folder)) {}
    QStringList names() const override { return {kName}; }
    std::unique_ptr<QPrinter> open(const QString& name) override;
    // The files of the prints opened so far, in order.
    std::vector<std::filesystem::path> files() const;

private:
    const std::filesystem::path folder_;
    mutable std::mutex mutex_;
    std::vector<std::filesystem::path> files_;
};

// Null sets the system's printers back.
void setProcessPrinters(std::shared_ptr<Printers> printers);
std::shared_ptr<Printers> processPrinters();

}  // namespace kv::print
