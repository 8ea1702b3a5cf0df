// Reads a vCard file, parses every card with KContacts and writes them all again as vCard 3.0: the
// same work as "mrby-vcard regen", done by the KDE library.
//
//     kcontacts-peer FILE [OUT]     (OUT defaults to standard output)

#include <KContacts/VCardConverter>

#include <QCoreApplication>
#include <QFile>
#include <cstdio>

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    if (argc < 2) {
        std::fprintf(stderr, "usage: kcontacts-peer FILE [OUT]\n");
        return 2;
    }
    QFile in(QFile::decodeName(argv[1]));
    if (!in.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "kcontacts-peer: cannot read %s: %s\n", argv[1], qPrintable(in.errorString()));
        return 1;
    }
    const QByteArray data = in.readAll();
    in.close();

    KContacts::VCardConverter converter;
    const KContacts::Addressee::List cards = converter.parseVCards(data);
    const QByteArray out = converter.createVCards(cards, KContacts::VCardConverter::v3_0);

    QFile sink;
    const bool opened = argc > 2
                            ? (sink.setFileName(QFile::decodeName(argv[2])), sink.open(QIODevice::WriteOnly))
                            : sink.open(stdout, QIODevice::WriteOnly);
    if (!opened || sink.write(out) != out.size()) {
        std::fprintf(stderr, "kcontacts-peer: cannot write the result\n");
        return 1;
    }
    std::fprintf(stderr, "kcontacts-peer: %lld cards, %lld bytes written\n",
                 static_cast<long long>(cards.size()), static_cast<long long>(out.size()));
    return 0;
}
