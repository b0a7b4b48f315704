#include <QCoreApplication>
#include <cstdio>

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    std::fputs("orvane: this build has no modes yet.\n", stderr);
    return 2;
}
