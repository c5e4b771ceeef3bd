#include "smspdu.h"

#include <QVector>

namespace SmsPdu {

namespace {

constexpr int InternationalAddress = 1; // type of number, bits 6..4 of the type of address
constexpr int AlphanumericAddress = 5;
constexpr int MaxOffsetQuarters = 14 * 4; // the widest offset to UTC in use
constexpr int MaxAddressSemiOctets = 20;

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

// Header up to the data coding scheme; the first octet tells whether a
// user-data header follows.
QByteArray submitHeader(const char *firstOctet, const QByteArray &number, bool flash)
{
    QByteArray pdu = "00";
    pdu += firstOctet;
    pdu += "00";
    // The length is one octet; numbers of up to 15 digits give "0" and one
    // lower-case hex digit as the modem has always seen it.
    pdu += hexOctet(number.size());
    pdu += "81";
    pdu += semiOctets(number);
    pdu += "00";
    pdu += flash ? "18" : "08";
    return pdu;
}

bool isHex(char c)
{
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// Reads octets from hex text; every read past the end or of a non-hex character
// marks the reader failed.
class OctetReader
{
public:
    explicit OctetReader(const QByteArray &hex) : m_hex(hex) {}
    int octet()
    {
        if (m_pos + 2 > m_hex.size() || !isHex(m_hex[m_pos]) || !isHex(m_hex[m_pos + 1])) {
            m_failed = true;
            m_pos = m_hex.size();
            return 0;
        }
        const int v = m_hex.mid(m_pos, 2).toInt(nullptr, 16);
        m_pos += 2;
        return v;
    }
    QByteArray take(int hexChars)
    {
        if (hexChars < 0 || m_pos + hexChars > m_hex.size()) {
            m_failed = true;
            m_pos = m_hex.size();
            return {};
        }
        const QByteArray part = m_hex.mid(m_pos, hexChars);
        // Anything but hex digits here would be handed on as digits of a
        // number or as text.
        for (const char c : part) {
            if (!isHex(c)) {
                m_failed = true;
                m_pos = m_hex.size();
                return {};
            }
        }
        m_pos += hexChars;
        return part;
    }
    bool failed() const { return m_failed; }
    int remaining() const { return m_hex.size() - m_pos; }

private:
    QByteArray m_hex;
    int m_pos = 0;
    bool m_failed = false;
};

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

struct Address
{
    QByteArray text; // empty when the field is malformed
    bool international = false;
};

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

// Two decimal digits, the second written first; -1 when either is not one.
int swappedDecimal(int octet)
{
    const int tens = octet & 0x0F;
    const int units = octet >> 4;
    return tens > 9 || units > 9 ? -1 : tens * 10 + units;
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

} // namespace

bool isValidNumber(const QByteArray &number)
{
    if (number.isEmpty() || number.size() > 20)
        return false;
    for (char c : number)
        if (c < '0' || c > '9')
            return false;
    return true;
}

QByteArray buildPdu(const QByteArray &message, const QByteArray &number, bool flash,
                    bool statusReport)
{
    const QString text = QString::fromUtf8(message.constData(), message.size());
    const QByteArray userData = ucs2Hex(text.constData(), text.size());
    QByteArray pdu = submitHeader(statusReport ? "21" : "01", number, flash);
    pdu += hexOctet(userData.size() / 2);
    pdu += userData;
    return pdu;
}

QList<QByteArray> buildPduParts(const QByteArray &message, const QByteArray &number, bool flash,
                                quint8 reference, bool statusReport)
{
    const QString text = QString::fromUtf8(message.constData(), message.size());
    if (text.size() <= MaxSingleUnits)
        return {buildPdu(message, number, flash, statusReport)};

    QVector<QPair<int, int>> cuts; // start, count
    for (int start = 0; start < text.size();) {
        int count = qMin(MaxPartUnits, text.size() - start);
        if (start + count < text.size() && text.at(start + count - 1).isHighSurrogate())
            --count;
        cuts.append({start, count});
        start += count;
    }
    const int total = qMin(cuts.size(), 255);
    QList<QByteArray> parts;
    for (int i = 0; i < total; ++i) {
        const QByteArray userData = ucs2Hex(text.constData() + cuts[i].first, cuts[i].second);
        // 0x40: user data has a header; 0x20: status report requested
        QByteArray pdu = submitHeader(statusReport ? "61" : "41", number, flash);
        pdu += hexOctet(6 + userData.size() / 2);
        pdu += "050003" + upperHexOctet(reference) + upperHexOctet(total) + upperHexOctet(i + 1);
        pdu += userData;
        parts.append(pdu);
    }
    return parts;
}

int cmgsLength(const QByteArray &pdu)
{
    return pdu.size() / 2 - 1;
}

QByteArray decodeUcs2Hex(const QByteArray &hex)
{
    if (hex.size() < 4)
        return {};
    const int groups = hex.size() / 4;
    QVector<ushort> units;
    units.reserve(groups);
    for (int g = 0; g < groups; ++g) {
        ushort unit = 0;
        for (int k = 0; k < 4; ++k) {
            const char c = hex[g * 4 + k];
            if (!isHex(c))
                return hex;
            unit = ushort(unit * 16 + QByteArray(1, c).toInt(nullptr, 16));
        }
        units.append(unit);
    }
    return QString::fromUtf16(units.constData(), units.size()).toUtf8();
}

QByteArray decodeSenderNumber(const QByteArray &pduHex)
{
    OctetReader r(pduHex.trimmed());
    const int smscLength = r.octet();
    r.take(smscLength * 2);
    r.octet(); // first octet
    return readAddress(r).text;
}

SubmitInfo decodeSubmitPdu(const QByteArray &pduHex)
{
    SubmitInfo info;
    OctetReader r(pduHex.trimmed());
    r.take(r.octet() * 2); // service centre
    const int first = r.octet();
    r.octet(); // message reference
    const int digits = r.octet();
    r.octet(); // type of address
    info.number = unswapDigits(r.take(((digits + 1) / 2) * 2), digits);
    r.octet(); // protocol identifier
    info.dataCoding = r.octet();
    const int validity = (first >> 3) & 3;
    r.take(validity == 2 ? 2 : validity ? 14 : 0);
    const int length = r.octet();
    if (r.failed()) {
        info.error = QStringLiteral("PDU too short");
        return info;
    }
    if ((first & 3) != 1) {
        info.error = QStringLiteral("not an SMS-SUBMIT");
        return info;
    }
    if ((info.dataCoding & 0x0C) != 0x08) {
        info.error = QStringLiteral("not UCS2");
        return info;
    }
    if (r.remaining() != length * 2) {
        info.error = QStringLiteral("user-data length %1 but %2 octets follow")
                         .arg(length)
                         .arg(r.remaining() / 2);
        return info;
    }
    info.flash = (info.dataCoding & 0x13) == 0x10;
    info.statusReport = first & 0x20;
    int dataOctets = length;
    if (first & 0x40) {
        const int headerLength = r.octet();
        OctetReader header(r.take(headerLength * 2));
        dataOctets -= headerLength + 1;
        while (!header.failed() && header.remaining() > 0) {
            const int id = header.octet();
            const int size = header.octet();
            const QByteArray value = header.take(size * 2);
            if ((id == 0 && size == 3) || (id == 8 && size == 4)) {
                OctetReader v(value);
                info.reference = id == 0 ? v.octet() : v.octet() * 256 + v.octet();
                info.partCount = v.octet();
                info.partNumber = v.octet();
                info.concatenated = true;
            }
        }
    }
    const QByteArray data = r.take(dataOctets * 2);
    if (r.failed() || dataOctets % 2) {
        info.error = QStringLiteral("malformed user data");
        return info;
    }
    const QByteArray utf8 = decodeUcs2Hex(data);
    info.text = QString::fromUtf8(utf8.constData(), utf8.size());
    info.ok = true;
    return info;
}

StatusReport decodeStatusReport(const QByteArray &pduHex)
{
    StatusReport report;
    OctetReader r(pduHex.trimmed());
    r.take(r.octet() * 2); // service centre
    const int first = r.octet();
    report.messageReference = r.octet();
    const Address recipient = readAddress(r);
    report.serviceCentreTime = readTimestamp(r);
    report.dischargeTime = readTimestamp(r);
    report.status = r.octet();
    if (r.failed()) {
        report.error = QStringLiteral("PDU too short or not hex");
        return report;
    }
    if ((first & 3) != 2) {
        report.error =
            QStringLiteral("not an SMS-STATUS-REPORT (first octet %1)").arg(first, 2, 16);
        return report;
    }
    if (recipient.text.isEmpty()) {
        report.error = QStringLiteral("malformed recipient address");
        return report;
    }
    report.recipient = recipient.text;
    report.international = recipient.international;
    report.ok = true;
    return report;
}

ReportClass classifyReportStatus(int status)
{
    // A value the standard reserves is read as "service rejected", a final
    // failure: an unknown status must never count as delivered. The values a
    // centre defines for itself (the upper half of each group) follow their
    // group: every group has such a range, so a centre that means failure has
    // its own failure values and one in the "completed" range means completed.
    // The two failure groups (0x40-0x7F) fail whatever their value.
    if ((status >= 0x00 && status <= 0x02) || (status >= 0x10 && status <= 0x1F))
        return ReportClass::Confirmed;
    if ((status >= 0x20 && status <= 0x25) || (status >= 0x30 && status <= 0x3F))
        return ReportClass::Waiting;
    return ReportClass::Failed;
}

QByteArray buildStatusReport(int messageReference, const QByteArray &recipient, bool international,
                             const QDateTime &serviceCentreTime, const QDateTime &dischargeTime,
                             int status)
{
    QByteArray pdu = "0006"; // no service centre; SMS-STATUS-REPORT, no more messages
    pdu += upperHexOctet(messageReference);
    pdu += upperHexOctet(recipient.size());
    pdu += international ? "91" : "81";
    pdu += semiOctets(recipient);
    pdu += timestampOctets(serviceCentreTime);
    pdu += timestampOctets(dischargeTime);
    pdu += upperHexOctet(status);
    return pdu;
}

QByteArray encodeUcs2Hex(const QString &text)
{
    return ucs2Hex(text.constData(), text.size());
}

} // namespace SmsPdu
