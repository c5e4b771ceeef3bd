#include "smspdufields.h"

namespace SmsPdu {
namespace Fields {

namespace {

constexpr int InternationalAddress = 1; // type of number, bits 6..4 of the type of address
constexpr int AlphanumericAddress = 5;
constexpr int MaxOffsetQuarters = 14 * 4; // the widest offset to UTC in use
constexpr int MaxAddressSemiOctets = 20;

// The GSM 7-bit default alphabet (3GPP TS 23.038), and the characters its
// escape code 0x1B selects from the extension table.
const char16_t Gsm7Basic[128] = {
    u'@',      u'\u00A3', u'$',      u'\u00A5', u'\u00E8', u'\u00E9', u'\u00F9', u'\u00EC',
    u'\u00F2', u'\u00C7', u'\n',     u'\u00D8', u'\u00F8', u'\r',     u'\u00C5', u'\u00E5',
    u'\u0394', u'_',      u'\u03A6', u'\u0393', u'\u039B', u'\u03A9', u'\u03A0', u'\u03A8',
    u'\u03A3', u'\u0398', u'\u039E', u' ',      u'\u00C6', u'\u00E6', u'\u00DF', u'\u00C9',
    u' ',      u'!',      u'"',      u'#',      u'\u00A4', u'%',      u'&',      u'\'',
    u'(',      u')',      u'*',      u'+',      u',',      u'-',      u'.',      u'/',
    u'0',      u'1',      u'2',      u'3',      u'4',      u'5',      u'6',      u'7',
    u'8',      u'9',      u':',      u';',      u'<',      u'=',      u'>',      u'?',
    u'\u00A1', u'A',      u'B',      u'C',      u'D',      u'E',      u'F',      u'G',
    u'H',      u'I',      u'J',      u'K',      u'L',      u'M',      u'N',      u'O',
    u'P',      u'Q',      u'R',      u'S',      u'T',      u'U',      u'V',      u'W',
    u'X',      u'Y',      u'Z',      u'\u00C4', u'\u00D6', u'\u00D1', u'\u00DC', u'\u00A7',
    u'\u00BF', u'a',      u'b',      u'c',      u'd',      u'e',      u'f',      u'g',
    u'h',      u'i',      u'j',      u'k',      u'l',      u'm',      u'n',      u'o',
    u'p',      u'q',      u'r',      u's',      u't',      u'u',      u'v',      u'w',
    u'x',      u'y',      u'z',      u'\u00E4', u'\u00F6', u'\u00F1', u'\u00FC', u'\u00E0'};

QChar gsm7Extension(int code)
{
    switch (code) {
    case 0x14:
        return QLatin1Char('^');
    case 0x28:
        return QLatin1Char('{');
    case 0x29:
        return QLatin1Char('}');
    case 0x2F:
        return QLatin1Char('\\');
    case 0x3C:
        return QLatin1Char('[');
    case 0x3D:
        return QLatin1Char('~');
    case 0x3E:
        return QLatin1Char(']');
    case 0x40:
        return QLatin1Char('|');
    case 0x65:
        return QChar(0x20AC);
    default:
        // an escape to a code the extension table lacks shows the basic character
        return QChar(Gsm7Basic[code & 0x7F]);
    }
}

// Septets packed into octets, least significant bits first.
QString decodeGsm7(const QByteArray &octets, int septets)
{
    QString out;
    bool escaped = false;
    for (int i = 0; i < septets; ++i) {
        const int bit = i * 7;
        const int byte = bit / 8;
        if (byte >= octets.size())
            break;
        int code = uchar(octets[byte]) >> (bit % 8);
        if (bit % 8 > 1 && byte + 1 < octets.size())
            code |= uchar(octets[byte + 1]) << (8 - bit % 8);
        code &= 0x7F;
        if (escaped) {
            out += gsm7Extension(code);
            escaped = false;
        } else if (code == 0x1B) {
            escaped = true;
        } else {
            out += QChar(Gsm7Basic[code]);
        }
    }
    return out;
}

// The address of a sender that calls itself by name ("MTS", "Bank"): its
// length counts the semi-octets of the packed 7-bit text. Line breaks become
// blanks: the name ends up inside a log line.
QString alphanumericSender(const QByteArray &hex, int semiOctets)
{
    const QByteArray octets = QByteArray::fromHex(hex);
    QString name = decodeGsm7(octets, semiOctets * 4 / 7);
    for (QChar &c : name)
        if (c.unicode() < 0x20)
            c = QLatin1Char(' ');
    return name;
}

// Two decimal digits, the second written first; -1 when either is not one.
int swappedDecimal(int octet)
{
    const int tens = octet & 0x0F;
    const int units = octet >> 4;
    return tens > 9 || units > 9 ? -1 : tens * 10 + units;
}

} // namespace

QByteArray hexOctet(int value)
{
    return QByteArray::number(value & 0xFF, 16).rightJustified(2, '0');
}

QByteArray upperHexOctet(int value)
{
    return hexOctet(value).toUpper();
}

QByteArray ucs2Hex(const QChar *units, int count)
{
    QByteArray out;
    out.reserve(count * 4);
    for (int i = 0; i < count; ++i)
        out += QByteArray::number(units[i].unicode(), 16).rightJustified(4, '0').toUpper();
    return out;
}

QByteArray semiOctets(const QByteArray &digits)
{
    QByteArray padded = digits;
    if (padded.size() % 2)
        padded += 'F';
    QByteArray out;
    out.reserve(padded.size());
    for (int i = 0; i + 1 < padded.size(); i += 2) {
        out += padded[i + 1];
        out += padded[i];
    }
    return out;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Semi-octet digits back to text, without the "F" filler.
QByteArray unswapDigits(const QByteArray &swapped, int digitCount)
{
    QByteArray digits;
    for (int i = 0; i + 1 < swapped.size(); i += 2) {
        digits += swapped[i + 1];
        digits += swapped[i];
    }
    digits.truncate(digitCount);
    // Some centres count the filler of an odd number as a digit; a number
    // ending in "F" would match none of ours, so the number ends at the filler.
    const int filler = digits.toUpper().indexOf('F');
    if (filler >= 0)
        digits.truncate(filler);
    return digits;
}

// An address field (originating or recipient): length in semi-octets, type of
// address, then the digits or the packed name.
Address readAddress(OctetReader &r)
{
    const int digits = r.octet();
    const int typeOfAddress = r.octet();
    const QByteArray swapped = r.take(((digits + 1) / 2) * 2);
    // An address field holds at most 20 semi-octets; a longer one is garbage
    // that would reach the log as a "number" of hex digits.
    if (r.failed() || digits == 0 || digits > MaxAddressSemiOctets)
        return {};
    const int typeOfNumber = (typeOfAddress >> 4) & 7;
    if (typeOfNumber == AlphanumericAddress)
        return {alphanumericSender(swapped, digits).toUtf8(), false};
    return {unswapDigits(swapped, digits), typeOfNumber == InternationalAddress};
}

// Seven octets: year, month, day, hour, minute, second, and the offset to UTC
// in quarter hours whose tens digit carries the sign in its bit 3. A time the
// centre wrote wrongly is null rather than a reason to lose the report.
QDateTime readTimestamp(OctetReader &r)
{
    int v[6];
    bool valid = true;
    for (int &field : v) {
        field = swappedDecimal(r.octet());
        valid = valid && field >= 0;
    }
    const int zone = r.octet();
    const int quarters = swappedDecimal(zone & ~0x08);
    if (!valid || quarters < 0 || quarters > MaxOffsetQuarters)
        return {};
    const QDate date(2000 + v[0], v[1], v[2]);
    const QTime time(v[3], v[4], v[5]);
    if (!date.isValid() || !time.isValid())
        return {};
    const int offset = quarters * 15 * 60 * ((zone & 0x08) ? -1 : 1);
    return QDateTime(date, time, Qt::OffsetFromUTC, offset);
}

QByteArray timestampOctets(const QDateTime &when)
{
    const auto swapped = [](int value) { return upperHexOctet((value % 10) << 4 | value / 10); };
    const QDateTime at = when.isValid() ? when : QDateTime::fromSecsSinceEpoch(0, Qt::UTC);
    const QDate d = at.date();
    const QTime t = at.time();
    QByteArray out;
    for (const int field : {d.year() % 100, d.month(), d.day(), t.hour(), t.minute(), t.second()})
        out += swapped(field);
    const int offset = at.offsetFromUtc();
    const int quarters = qMin(qAbs(offset) / 900, MaxOffsetQuarters);
    return out + upperHexOctet((quarters % 10) << 4 | quarters / 10 | (offset < 0 ? 0x08 : 0));
}

} // namespace Fields
} // namespace SmsPdu
