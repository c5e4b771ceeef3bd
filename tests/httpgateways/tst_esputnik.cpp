#include "gatewayemulator.h"
#include "gatewaytestsupport.h"
#include "prov_esputnik_v1.h"
#include "zeltestmain.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QTest>

class TstESputnik : public QObject
{
    Q_OBJECT

private slots:
    void parameters_data();
    void parameters();
    void readSettings_data();
    void readSettings();
    void sendRequest();
    void balanceRequest();
    void credentialsTakenLiterally_data();
    void credentialsTakenLiterally();
    void batchLimits_data();
    void batchLimits();
    void parseReply_data();
    void parseReply();
    void liveWithHttpAuthentication();
    void httpErrorLogKeepsCredentialsOut();
};

static const QVariantMap credentials{{"login", "user"}, {"password", "pass"}};

static QByteArray sentFrom(PROV_eSputnik_v1 &provider)
{
    QNetworkRequest request;
    QByteArray body;
    QString method;
    provider.buildRestRequest(BasicSmsRestProvider::RequestSms,
                              {GatewayTest::sms("89001234567", "x")}, &request, &body, &method);
    return QJsonDocument::fromJson(body).object().value("from").toString().toUtf8();
}

void TstESputnik::parameters_data()
{
    GatewayTest::addParameterRows("ZEL_SMS_PROVIDER_ESPUTNIK_V1", false, 1, 30);
}

void TstESputnik::parameters()
{
    PROV_eSputnik_v1 provider;
    GatewayTest::checkParameterRow(&provider);
}

void TstESputnik::readSettings_data()
{
    QTest::addColumn<QVariantMap>("settings");
    QTest::addColumn<bool>("usable");
    QTest::addColumn<QString>("missing");
    QTest::addColumn<QByteArray>("sender");
    QTest::newRow("empty-group") << QVariantMap() << false << "login, password"
                                 << QByteArray("reklama");
    QTest::newRow("login-only") << QVariantMap{{"login", "u"}} << false << "password"
                                << QByteArray("reklama");
    QTest::newRow("password-only")
        << QVariantMap{{"password", "p"}} << false << "login" << QByteArray("reklama");
    QTest::newRow("no-sender-key") << credentials << true << "" << QByteArray("reklama");
    QVariantMap emptySender = credentials;
    emptySender.insert("senderID", "");
    QTest::newRow("empty-sender") << emptySender << true << "" << QByteArray("reklama");
    QVariantMap ownSender = credentials;
    ownSender.insert("senderID", "OHRANA-1");
    QTest::newRow("own-sender") << ownSender << true << "" << QByteArray("OHRANA-1");
}

void TstESputnik::readSettings()
{
    QFETCH(QVariantMap, settings);
    QFETCH(bool, usable);
    QFETCH(QByteArray, sender);
    GatewayTest::writeProviderSettings("eSputnik_v1", settings);
    GatewayTest::expectMissingWarning("eSputnik_v1");
    PROV_eSputnik_v1 provider;
    QCOMPARE(provider.readSettings(), usable);
    QCOMPARE(sentFrom(provider), sender);
}

void TstESputnik::sendRequest()
{
    GatewayTest::writeProviderSettings("eSputnik_v1", credentials);
    PROV_eSputnik_v1 provider;
    QVERIFY(provider.readSettings());
    QNetworkRequest request;
    QByteArray body;
    QString method;
    QCOMPARE(provider.buildRestRequest(BasicSmsRestProvider::RequestSms,
                                       {GatewayTest::sms("89001234567", "Тревога")}, &request,
                                       &body, &method),
             0);
    QCOMPARE(method, QString("POST"));
    QCOMPARE(GatewayTest::contentType(request), QByteArray("application/json"));
    QCOMPARE(request.rawHeader("Accept"), QByteArray("application/json"));
    QCOMPARE(request.url().toEncoded(),
             QByteArray("https://user:pass@esputnik.com/api/v1/message/sms"));
    QCOMPARE(body, QByteArray("{\n"
                              "    \"from\": \"reklama\",\n"
                              "    \"phoneNumbers\": [\n"
                              "        \"79001234567\"\n"
                              "    ],\n"
                              "    \"text\": \"Тревога\"\n"
                              "}\n"));
}

void TstESputnik::balanceRequest()
{
    GatewayTest::writeProviderSettings("eSputnik_v1", credentials);
    PROV_eSputnik_v1 provider;
    QVERIFY(provider.readSettings());
    QNetworkRequest request;
    QByteArray body;
    QString method;
    QCOMPARE(provider.buildRestRequest(BasicSmsRestProvider::RequestBalance, {}, &request, &body,
                                       &method),
             0);
    QCOMPARE(method, QString("GET"));
    QVERIFY(body.isEmpty());
    QCOMPARE(GatewayTest::contentType(request), QByteArray("application/json"));
    QCOMPARE(request.rawHeader("Accept"), QByteArray("application/json"));
    QCOMPARE(request.url().toEncoded(),
             QByteArray("https://user:pass@esputnik.com/api/v1/balance"));
}

void TstESputnik::credentialsTakenLiterally_data()
{
    QTest::addColumn<QString>("login");
    QTest::addColumn<QString>("password");
    QTest::newRow("plain") << "user"
                           << "pass";
    QTest::newRow("at-and-colon") << "us@er.com"
                                  << "p:w@d";
    QTest::newRow("percent-hex-not-decoded") << "u%41"
                                             << "p%41%zz";
    QTest::newRow("slash-hash-question") << "u/x"
                                         << "a/b#c?d";
    QTest::newRow("cyrillic") << QString::fromUtf8("пользователь") << QString::fromUtf8("пароль");
}

void TstESputnik::credentialsTakenLiterally()
{
    QFETCH(QString, login);
    QFETCH(QString, password);
    GatewayTest::writeProviderSettings("eSputnik_v1", {{"login", login}, {"password", password}});
    PROV_eSputnik_v1 provider;
    QVERIFY(provider.readSettings());
    QNetworkRequest request;
    QByteArray body;
    QString method;
    QCOMPARE(provider.buildRestRequest(BasicSmsRestProvider::RequestBalance, {}, &request, &body,
                                       &method),
             0);
    const QUrl url = request.url();
    QVERIFY(url.isValid());
    QCOMPARE(url.host(), QString("esputnik.com"));
    QCOMPARE(url.path(), QString("/api/v1/balance"));
    QCOMPARE(url.userName(QUrl::FullyDecoded), login);
    QCOMPARE(url.password(QUrl::FullyDecoded), password);
}

void TstESputnik::batchLimits_data()
{
    GatewayTest::addBatchLimitRows(1);
}

void TstESputnik::batchLimits()
{
    QByteArray body;
    GatewayTest::checkBatchRow<PROV_eSputnik_v1>("eSputnik_v1", credentials, &body);
}

void TstESputnik::parseReply_data()
{
    GatewayTest::addResultColumns();
    QTest::addColumn<QVariant>("balance");

    const QString badJson = QString::fromUtf8("Неверный формат JSON запроса");
    QTest::newRow("send-results-array-ok") << 1 << QByteArray(R"({"results": [{"status": "OK"}]})")
                                           << true << 0 << badJson << QVariant();
    QTest::newRow("send-results-object-ok") << 1 << QByteArray(R"({"results": {"status": "OK"}})")
                                            << true << 0 << badJson << QVariant();
    QTest::newRow("send-error-message")
        << 1 << QByteArray(R"({"results": [{"status": "ERROR", "message": "bad phone"}]})") << false
        << -1 << "bad phone" << QVariant();
    QTest::newRow("send-lowercase-ok")
        << 1 << QByteArray(R"({"results": {"status": "ok"}})") << false << -1 << "" << QVariant();
    QTest::newRow("send-no-results")
        << 1 << QByteArray(R"({"status": "OK"})") << false << -1 << badJson << QVariant();
    QTest::newRow("send-not-json")
        << 1 << QByteArray("<html/>") << false << -1 << badJson << QVariant();
    QTest::newRow("send-empty-results-array")
        << 1 << QByteArray(R"({"results": []})") << false << -1 << "" << QVariant();
    QTest::newRow("balance-number")
        << 2 << QByteArray(R"({"currentBalance": 12.5})") << true << 0 << badJson << QVariant(12.5);
    QTest::newRow("balance-string") << 2 << QByteArray(R"({"currentBalance": "12.5"})") << true << 0
                                    << badJson << QVariant(12.5);
    QTest::newRow("balance-not-a-number") << 2 << QByteArray(R"({"currentBalance": "n/a"})")
                                          << false << -1 << badJson << QVariant(0.0);
    QTest::newRow("balance-missing")
        << 2 << QByteArray(R"({"balance": 5})") << false << -1 << badJson << QVariant(0.0);
}

void TstESputnik::parseReply()
{
    QFETCH(QVariant, balance);
    const QVariantMap map = GatewayTest::checkResultRow(&PROV_eSputnik_v1::parseReply);
    QCOMPARE(map.contains("balance"), balance.isValid());
    if (balance.isValid())
        QCOMPARE(map.value("balance").toDouble(), balance.toDouble());
    QVERIFY(!map.contains("spent"));
}

// The gateway demands HTTP authentication; the credentials travel in the URL
// and must reach it unchanged, even with characters that mean something in a URL.
void TstESputnik::liveWithHttpAuthentication()
{
    GatewayEmulator gw;
    QVERIFY(gw.listen());
    const QString login = "ops@zel.example";
    const QString password = "p:a%41ss/#1";
    QVariantMap settings{{"login", login}, {"password", password}};
    settings.insert("baseUrl", gw.baseUrl().toString());
    GatewayTest::writeProviderSettings("eSputnik_v1", settings);

    const QByteArray expected = "Basic " + (login + ":" + password).toUtf8().toBase64();
    gw.setHandler([expected](const GatewayEmulator::Request &req) {
        if (req.header("Authorization") != expected) {
            GatewayEmulator::Reply challenge = GatewayEmulator::Reply::text("", 401);
            challenge.headers.append(
                qMakePair(QByteArray("WWW-Authenticate"), QByteArray("Basic realm=\"esputnik\"")));
            return challenge;
        }
        if (req.path == "/api/v1/balance")
            return GatewayEmulator::Reply::json(R"({"currentBalance": "77.5"})");
        return GatewayEmulator::Reply::json(R"({"results": {"status": "OK"}})");
    });

    PROV_eSputnik_v1 provider;
    QVERIFY(GatewayTest::runSendAndBalance(&provider, &gw,
                                           GatewayTest::sms("89001234567", "Тревога"), 10000));
    int known = 0;
    QCOMPARE(provider.balance(&known), 77.5);
    QCOMPARE(provider.providerStatus(), int(StatusOk));
    provider.stop();

    QList<GatewayEmulator::Request> sends;
    for (const auto &req : gw.requestsTo("/api/v1/message/sms"))
        if (req.header("Authorization") == expected)
            sends.append(req);
    QCOMPARE(sends.size(), 1);
    const QJsonObject body = QJsonDocument::fromJson(sends.first().body).object();
    QCOMPARE(body.value("text").toString(), QString("Тревога"));
}

// The credentials travel as the URL's user info; a refused login must be
// logged without them.
void TstESputnik::httpErrorLogKeepsCredentialsOut()
{
    GatewayEmulator gw;
    QVERIFY(gw.listen());
    GatewayTest::writeProviderSettings(
        "eSputnik_v1",
        {{"login", "opsuser"}, {"password", "Sekr3t-pw"}, {"baseUrl", gw.baseUrl().toString()}});
    gw.setDefaultReply(GatewayEmulator::Reply::text("no", 403));

    PROV_eSputnik_v1 provider;
    LogCapture capture;
    QVERIFY(GatewayTest::runFailedSend(&provider, GatewayTest::sms("89001234567", "x"), 10000));
    provider.stop();
    const QString log = capture.messages().join('\n');
    QVERIFY2(log.contains("Ошибка отправки SMS"), qPrintable(log));
    QVERIFY2(!log.contains("Sekr3t") && !log.contains("opsuser"), qPrintable(log));
}

ZEL_TEST_MAIN(TstESputnik)
#include "tst_esputnik.moc"
